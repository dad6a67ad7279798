// Performance counters through PDH (wide-character calls, English paths).
#include <windows.h>
// After windows.h, which they rely on.
#include <pdh.h>
#include <pdhmsg.h>

#include <cmath>

#include "platform/counters.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"

namespace trovik::platform {

namespace {

// Doubles, not capped at 100 by PDH.
constexpr DWORD kFormat = PDH_FMT_DOUBLE | PDH_FMT_NOCAP100;
// Bounds the rounds of asking for a size and then filling the buffer in read_array, so instances
// that keep changing cannot hold it there.
constexpr int kArrayAttempts = 3;

// A read can succeed as a call while the value itself is not usable, so the status stored with
// each value is checked too.
bool valid_status(DWORD status) {
  return status == PDH_CSTATUS_VALID_DATA || status == PDH_CSTATUS_NEW_DATA;
}

}  // namespace

// Closing the query also closes the counters added to it, so a Counter must not be used after its
// CounterQuery is gone.
struct CounterQuery::Impl {
  win::Unique<PdhCloseQuery> query;
};

CounterQuery::CounterQuery(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CounterQuery::CounterQuery(CounterQuery&& other) noexcept = default;
CounterQuery& CounterQuery::operator=(CounterQuery&& other) noexcept = default;
CounterQuery::~CounterQuery() = default;

std::optional<CounterQuery> CounterQuery::open() {
  PDH_HQUERY query = nullptr;
  if (PdhOpenQueryW(nullptr, 0, &query) != ERROR_SUCCESS) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->query.reset(query);
  return CounterQuery(std::move(impl));
}

// Returns 0 when the counter cannot be added; both read methods take 0 as a counter without data,
// so the result can be passed on unchecked.
CounterQuery::Counter CounterQuery::add(std::string_view english_path) {
  PDH_HCOUNTER counter = nullptr;
  const std::wstring path = win::to_wide(english_path);
  if (PdhAddEnglishCounterW(impl_->query.get(), path.c_str(), 0, &counter) != ERROR_SUCCESS ||
      !counter) {
    return 0;
  }
  return reinterpret_cast<Counter>(counter);
}

// Reads format what the last collect gathered, so this comes first; rate counters need two
// collects before they have a value.
bool CounterQuery::collect() { return PdhCollectQueryData(impl_->query.get()) == ERROR_SUCCESS; }

std::vector<CounterItem> CounterQuery::read_array(Counter counter) {
  std::vector<CounterItem> out;
  if (counter == 0) return out;
  auto handle = reinterpret_cast<PDH_HCOUNTER>(counter);
  for (int attempt = 0; attempt < kArrayAttempts; ++attempt) {
    DWORD size = 0, count = 0;
    // With no buffer and size 0 this only asks for the bytes needed; PDH_MORE_DATA is the expected
    // answer here.
    PDH_STATUS st = PdhGetFormattedCounterArrayW(handle, kFormat, &size, &count, nullptr);
    if (static_cast<DWORD>(st) != static_cast<DWORD>(PDH_MORE_DATA) || size == 0) return out;
    // Rounded up to whole 8-byte units, which also align the items: 100 bytes give 13 units, 104
    // bytes. The names szName points to lie in this buffer too, so they are copied out before it
    // goes.
    std::vector<uint64_t> buf((size + 7) / 8);
    auto* items = reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buf.data());
    st = PdhGetFormattedCounterArrayW(handle, kFormat, &size, &count, items);
    // More data again: the instances changed in between.
    if (static_cast<DWORD>(st) == static_cast<DWORD>(PDH_MORE_DATA)) continue;
    if (st != ERROR_SUCCESS) return out;
    out.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
      if (!valid_status(items[i].FmtValue.CStatus)) continue;
      std::string name = items[i].szName ? win::from_wide(items[i].szName) : std::string();
      out.push_back({std::move(name), items[i].FmtValue.doubleValue});
    }
    return out;
  }
  return out;
}

std::optional<double> CounterQuery::read_value(Counter counter) {
  if (counter == 0) return std::nullopt;
  PDH_FMT_COUNTERVALUE value{};
  if (PdhGetFormattedCounterValue(reinterpret_cast<PDH_HCOUNTER>(counter), kFormat, nullptr,
                                  &value) != ERROR_SUCCESS ||
      !valid_status(value.CStatus) || !std::isfinite(value.doubleValue)) {
    return std::nullopt;
  }
  return value.doubleValue;
}

}  // namespace trovik::platform
