// The state file's text. One table of fields per record drives the writer
// (keys in field order, the shortest float text), the strict reader (a SAX
// handler that checks every type, refuses duplicate keys, over-long arrays
// and deep nesting) and the records' JSON values.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <type_traits>

#include "base/json.h"
#include "base/json_sax.h"
#include "base/json_writer.h"
#include "store/settings.h"
#include "store/state.h"

namespace trovik::store {
namespace {

// The type a field has in memory. write_field, field_value and Reader::store and open each switch
// on it, so a new kind needs a case in all of them.
enum class Kind : uint8_t { U32, U64, F32, Bool, Text, OptText, Any, Record, List };

struct RecordType;

struct ListOps {
  // Adds a default element and returns its address. The next append may move the elements, so the
  // address holds only until then; the reader has finished with one element before it appends
  // another.
  void* (*append)(void* list);
  size_t (*size)(const void* list);
  const void* (*item)(const void* list, size_t i);
};

// Describes one member without its C++ type: `at` turns a record's address into the member's
// address, and `kind` says what lies there. The two must agree, because every cast made from them
// is unchecked; field() derives both from the same member pointer.
struct Field {
  std::string_view name;
  Kind kind;
  void* (*at)(void* record);
  const RecordType* record = nullptr;  // Record, List: the (element) record
  const ListOps* list = nullptr;       // List

  // Readers go through the same accessor as the parser.
  template <class T>
  const T& get(const void* owner) const {
    // `at` takes a mutable pointer because the parser writes through it. Here the constness is
    // cast away only for the call, and the result is const again.
    return *static_cast<const T*>(at(const_cast<void*>(owner)));
  }
};

// Declared ahead of Field because the two refer to each other: a field of kind Record or List
// points to the table of the record below it.
struct RecordType {
  std::span<const Field> fields;
};

template <class R>
struct Record;

// Used only inside decltype, as is type_of: deduction splits a member pointer into its class and
// its member type, and the returned null is never used.
template <class C, class T>
constexpr C* owner_of(T C::*) {
  return nullptr;
}
template <class C, class T>
constexpr T* type_of(T C::*) {
  return nullptr;
}

// Each member gets a function of its own, so a plain function pointer can stand in the table.
// `record` must point to exactly the class that declares the member, as the cast from void* checks
// nothing.
template <auto M>
void* member_at(void* record) {
  using C = std::remove_pointer_t<decltype(owner_of(M))>;
  return &(static_cast<C*>(record)->*M);
}

template <class T>
struct ListOpsOf {
  // The element starts with its default member values, so keys left out of the text keep those
  // defaults.
  static void* append(void* v) { return &static_cast<std::vector<T>*>(v)->emplace_back(); }
  static size_t size(const void* v) { return static_cast<const std::vector<T>*>(v)->size(); }
  static const void* item(const void* v, size_t i) {
    return &(*static_cast<const std::vector<T>*>(v))[i];
  }
  static constexpr ListOps ops{append, size, item};
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Picks the kind from the member's type at compile time, so a table can't state a wrong one. For
// example, Episode::culprits is a vector of Culprit and becomes a List with Culprit's table and
// vector operations. A type not named here is taken for a record and needs a Record specialization
// defined above its use, or the build fails.
template <auto M>
constexpr Field field(std::string_view name) {
  using T = std::remove_pointer_t<decltype(type_of(M))>;
  if constexpr (std::is_same_v<T, bool>) {
    return {name, Kind::Bool, member_at<M>};
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return {name, Kind::U32, member_at<M>};
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return {name, Kind::U64, member_at<M>};
  } else if constexpr (std::is_same_v<T, float>) {
    return {name, Kind::F32, member_at<M>};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {name, Kind::Text, member_at<M>};
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return {name, Kind::OptText, member_at<M>};
  } else if constexpr (std::is_same_v<T, Json>) {
    return {name, Kind::Any, member_at<M>};
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    return {name, Kind::List, member_at<M>, &Record<E>::type, &ListOpsOf<E>::ops};
  } else {
    return {name, Kind::Record, member_at<M>, &Record<T>::type};
  }
}

// The tables, in the order of each record's keys in the file.
template <>
struct Record<Settings> {
  // The order matters beyond the written text: a record in array form is read by position, so
  // moving an entry gives old arrays another meaning, while one added at the end leaves them
  // readable.
  static constexpr Field fields[] = {
      field<&Settings::alerts>("alerts"),
      field<&Settings::game_boost>("game_boost"),
      field<&Settings::start_login>("start_login"),
      field<&Settings::theme>("theme"),
      field<&Settings::text_size>("text_size"),
      field<&Settings::reduce_motion>("reduce_motion"),
      field<&Settings::window_mode>("window_mode"),
      field<&Settings::always_on_top>("always_on_top"),
      field<&Settings::close_action>("close_action"),
      field<&Settings::interval_secs>("interval_secs"),
      field<&Settings::alert_cpu>("alert_cpu"),
      field<&Settings::alert_mem>("alert_mem"),
      field<&Settings::quiet_while_gaming>("quiet_while_gaming"),
      field<&Settings::keep_days>("keep_days"),
      field<&Settings::onboarded>("onboarded"),
      field<&Settings::show_dev>("show_dev"),
      field<&Settings::weekly_summary>("weekly_summary"),
      field<&Settings::check_updates>("check_updates"),
  };
  static constexpr RecordType type{fields};
};

// The fields of a record whose keys and members a table of pairs lists.
template <const auto& Table, size_t... I>
constexpr std::array<Field, sizeof...(I)> fields_of(std::index_sequence<I...>) {
  // Expands to one field() call for each pair, the first of the pair being the key and the second
  // the member pointer.
  return {field<std::get<I>(Table).second>(std::get<I>(Table).first)...};
}

template <>
struct Record<Minute> {
  // Built from the shared table rather than listed again, so the file's order is that of
  // kMinuteFields: ts, cpu, mem, cpu_max, gpu.
  static constexpr auto fields = fields_of<kMinuteFields>(
      std::make_index_sequence<std::tuple_size_v<decltype(kMinuteFields)>>{});
  static constexpr RecordType type{fields};
};

template <>
struct Record<Culprit> {
  static constexpr Field fields[] = {
      field<&Culprit::key>("key"),           field<&Culprit::name>("name"),
      field<&Culprit::kind>("kind"),         field<&Culprit::cpu_avg>("cpu_avg"),
      field<&Culprit::cpu_peak>("cpu_peak"), field<&Culprit::mem_peak>("mem_peak"),
      field<&Culprit::gpu_avg>("gpu_avg"),
  };
  static constexpr RecordType type{fields};
};

// Has to follow Record<Culprit>, whose table the culprits field points to.
template <>
struct Record<Episode> {
  static constexpr Field fields[] = {
      field<&Episode::start>("start"),       field<&Episode::end>("end"),
      field<&Episode::reason>("reason"),     field<&Episode::avg_cpu>("avg_cpu"),
      field<&Episode::peak_cpu>("peak_cpu"), field<&Episode::peak_mem>("peak_mem"),
      field<&Episode::peak_gpu>("peak_gpu"), field<&Episode::culprits>("culprits"),
      field<&Episode::game>("game"),
  };
  static constexpr RecordType type{fields};
};

template <>
struct Record<Change> {
  static constexpr Field fields[] = {
      field<&Change::id>("id"),     field<&Change::ts>("ts"),
      field<&Change::kind>("kind"), field<&Change::title>("title"),
      field<&Change::undo>("undo"), field<&Change::undone>("undone"),
  };
  static constexpr RecordType type{fields};
};

template <>
struct Record<Notes> {
  static constexpr Field fields[] = {
      field<&Notes::last_weekly>("last_weekly"),
      field<&Notes::last_update_check>("last_update_check"),
  };
  static constexpr RecordType type{fields};
};

// The root of the file. It comes last because its fields refer to the tables above.
template <>
struct Record<Saved> {
  static constexpr Field fields[] = {
      field<&Saved::version>("version"), field<&Saved::settings>("settings"),
      field<&Saved::minutes>("minutes"), field<&Saved::episodes>("episodes"),
      field<&Saved::changes>("changes"), field<&Saved::notes>("notes"),
  };
  static constexpr RecordType type{fields};
};

// ---- writing ---------------------------------------------------------------

// Ill-formed UTF-8 is written as U+FFFD (the reader refuses it, so it never
// reaches the file); the escapes are JSON's.
void write_string(std::string& out, std::string_view text) { append_json_string(out, text); }

template <class T>
void write_integer(std::string& out, T value) {
  // Room enough for the 20 digits of the largest 64-bit value, so the conversion can't fail.
  // to_chars writes no terminating null, hence the append by end pointer.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

// The shortest text that reads back as the same 32-bit value, always with a
// decimal point or an exponent. A value that is not finite is written as 0.0:
// the reader refuses null, and one refused field would lose the whole file.
void write_f32(std::string& out, float value) {
  if (!std::isfinite(value)) value = 0.0f;
  char buf[32];
  // Called with the float itself: widened to double, 0.1 would come out with all the digits that
  // tell it apart as a double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  std::string_view text(buf, static_cast<size_t>(end - buf));
  out += text;
  // A whole number comes out bare, so 90 becomes 90.0, while 1e+10 already has its exponent and
  // stays.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write_record(std::string& out, const RecordType& type, const void* record);

// Writes the value only; the key, colon and commas come from write_record. Records and lists lead
// back there, so the depth of the calls follows the nesting of the tables, which is fixed.
void write_field(std::string& out, const Field& f, const void* record) {
  switch (f.kind) {
    case Kind::U32: write_integer(out, f.get<uint32_t>(record)); break;
    case Kind::U64: write_integer(out, f.get<uint64_t>(record)); break;
    case Kind::F32: write_f32(out, f.get<float>(record)); break;
    case Kind::Bool: out += f.get<bool>(record) ? "true" : "false"; break;
    case Kind::Text: write_string(out, f.get<std::string>(record)); break;
    case Kind::OptText: {
      const auto& text = f.get<std::optional<std::string>>(record);
      if (text) {
        write_string(out, *text);
      } else {
        out += "null";
      }
      break;
    }
    // A free value has no table, so the JSON library writes it whole.
    case Kind::Any: out += dump_compact(f.get<Json>(record)); break;
    case Kind::Record: write_record(out, *f.record, f.at(const_cast<void*>(record))); break;
    case Kind::List: {
      const void* list = f.at(const_cast<void*>(record));
      out += '[';
      for (size_t i = 0, n = f.list->size(list); i < n; ++i) {
        if (i > 0) out += ',';
        write_record(out, *f.record, f.list->item(list, i));
      }
      out += ']';
      break;
    }
  }
}

// Writes each field of the table, also those that hold their defaults, so a saved file doesn't
// depend on what a later build takes as default.
void write_record(std::string& out, const RecordType& type, const void* record) {
  out += '{';
  for (size_t i = 0; i < type.fields.size(); ++i) {
    // Field names are plain ASCII: nothing in them needs an escape.
    out += i > 0 ? ",\"" : "\"";
    out += type.fields[i].name;
    out += "\":";
    write_field(out, type.fields[i], record);
  }
  out += '}';
}

// ---- JSON values -----------------------------------------------------------

Json record_value(const RecordType& type, const void* record);

// The counterpart of write_field that builds JSON values instead of text, walking the same tables.
// Floats go through json_f32 rather than the shortest-text rule.
Json field_value(const Field& f, const void* record) {
  switch (f.kind) {
    case Kind::U32: return f.get<uint32_t>(record);
    case Kind::U64: return f.get<uint64_t>(record);
    case Kind::F32: return json_f32(f.get<float>(record));
    case Kind::Bool: return f.get<bool>(record);
    case Kind::Text: return f.get<std::string>(record);
    case Kind::OptText: {
      const auto& text = f.get<std::optional<std::string>>(record);
      // Both branches are made Json explicitly, since a string and a null have no common type.
      return text ? Json(*text) : Json(nullptr);
    }
    case Kind::Any: return f.get<Json>(record);
    case Kind::Record: return record_value(*f.record, f.at(const_cast<void*>(record)));
    case Kind::List: {
      const void* list = f.at(const_cast<void*>(record));
      Json out = Json::array();
      for (size_t i = 0, n = f.list->size(list); i < n; ++i) {
        out.push_back(record_value(*f.record, f.list->item(list, i)));
      }
      return out;
    }
  }
  return nullptr;
}

Json record_value(const RecordType& type, const void* record) {
  Json out = Json::object();
  for (const Field& f : type.fields) out[std::string(f.name)] = field_value(f, record);
  return out;
}

// ---- reading ---------------------------------------------------------------

// An array or object at this level (the root being the first) fails.
constexpr size_t kMaxDepth = 128;

// One value from the parser that is neither array nor object. Only the member that `type` names
// carries meaning, and `s` points to the parser's own string, which may be moved from.
struct Scalar {
  enum Type { Null, Bool, Signed, Unsigned, Float, String } type;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string* s = nullptr;
};

Json scalar_json(const Scalar& v) {
  switch (v.type) {
    case Scalar::Null: return nullptr;
    case Scalar::Bool: return v.b;
    case Scalar::Signed: return v.i;
    case Scalar::Unsigned: return v.u;
    case Scalar::Float: return v.d;
    // Takes the text out of the parser's string, so a scalar can be turned into a value only once.
    case Scalar::String: return std::move(*v.s);
  }
  return nullptr;
}

// A JSON integer from 0 up; a fraction or an exponent is not one.
bool as_unsigned(const Scalar& v, uint64_t& out) {
  if (v.type == Scalar::Unsigned) {
    out = v.u;
  } else if (v.type == Scalar::Signed && v.i >= 0) {  // only "-0" comes this way
    out = static_cast<uint64_t>(v.i);
  } else {
    return false;
  }
  return true;
}

// Integers count as numbers too, so a float field accepts 90 as well as 90.0. Null, booleans and
// strings are refused.
bool as_number(const Scalar& v, double& out) {
  switch (v.type) {
    case Scalar::Signed: out = static_cast<double>(v.i); return true;
    case Scalar::Unsigned: out = static_cast<double>(v.u); return true;
    case Scalar::Float: out = v.d; return true;
    default: return false;
  }
}

// Fills one record (and everything below it) from the parser's events.
class Reader {
 public:
  // Keeps a reference and a pointer only: the table and the record must outlive the reader.
  Reader(const RecordType& type, void* root) : root_type_(type), root_(root) {}

  const std::string& error() const { return error_; }

  // Each event fills the Scalar by position (type, b, i, u, d, s), so its members must keep that
  // order.
  bool null() { return scalar({Scalar::Null}); }
  bool boolean(bool b) { return scalar({Scalar::Bool, b}); }
  bool number_integer(int64_t i) { return scalar({Scalar::Signed, false, i}); }
  bool number_unsigned(uint64_t u) { return scalar({Scalar::Unsigned, false, 0, u}); }
  bool number_float(double d) { return scalar({Scalar::Float, false, 0, 0, d}); }
  bool string(std::string& s) { return scalar({Scalar::String, false, 0, 0, 0, &s}); }
  bool start_object(size_t) { return open(false); }
  bool start_array(size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k);

 private:
  // One array or object that is open in the text. Every successful open pushes one and the
  // matching close pops it, so the top frame always says how to treat the next key or value.
  struct Frame {
    enum Type : uint8_t { InRecord, InList, Skipping, InValue } type;
    bool array_form = false;
    const RecordType* record = nullptr;  // InRecord; InList: the element record
    const ListOps* list = nullptr;       // InList
    void* target = nullptr;              // the record, the list or the JSON container
    size_t next = 0;                     // InRecord, array form: the next field
    const Field* pending = nullptr;      // InRecord, object form: the last key's field
    // One bit for each field of the record, which limits a table to 64 fields.
    uint64_t seen = 0;                   // InRecord, object form: the fields given
    std::string key;                     // InValue (an object): the last key
  };

  // Where the next value goes.
  struct Slot {
    enum Type { Root, Member, Element, Skip, Value } type;
    const Field* field = nullptr;
    void* record = nullptr;
  };

  // Keeps the first message and returns false, which tells the parser to stop; callers return it
  // directly.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  static Frame record_frame(const RecordType& type, void* record, bool array_form) {
    Frame f{Frame::InRecord, array_form};
    f.record = &type;
    f.target = record;
    return f;
  }

  bool take_slot(Slot& slot);
  bool scalar(Scalar v);
  bool store(const Field& f, void* at, Scalar& v);
  bool open(bool is_array);
  // A record may end before all its fields were given, in either form: nothing is checked, and the
  // rest keep their defaults.
  bool close() {
    --depth_;
    stack_.pop_back();
    return true;
  }
  Json* insert(Frame& container, Json value);

  const RecordType& root_type_;
  void* root_;
  std::vector<Frame> stack_;
  size_t depth_ = 0;
  std::string error_;
};

// Decides where the coming value belongs and uses that place up: in array form it moves to the
// next field, in object form it clears the pending key. So it must run exactly once for each
// value, which scalar and open both do first.
bool Reader::take_slot(Slot& slot) {
  // No open container means that this value is the root.
  if (stack_.empty()) {
    slot = {Slot::Root};
    return true;
  }
  Frame& top = stack_.back();
  switch (top.type) {
    case Frame::Skipping: slot = {Slot::Skip}; return true;
    case Frame::InValue: slot = {Slot::Value}; return true;
    case Frame::InList: slot = {Slot::Element}; return true;
    case Frame::InRecord:
      if (top.array_form) {
        // Fewer values than fields are fine, more are not: Notes has two fields, so [5, 6] fills
        // both and [5, 6, 7] fails at the third.
        if (top.next >= top.record->fields.size()) return fail("array longer than its record");
        slot = {Slot::Member, &top.record->fields[top.next++], top.target};
      } else {
        // No pending field means that key() didn't know the key. Its value is skipped, so a file
        // with keys of another build still loads.
        slot = top.pending ? Slot{Slot::Member, top.pending, top.target} : Slot{Slot::Skip};
        top.pending = nullptr;
      }
      return true;
  }
  return false;
}

// Adds a value to a free JSON container and returns where it now lies, so open can fill it
// further. That address stays good while the child is open, because nothing else is added to the
// parent until the child has closed.
Json* Reader::insert(Frame& container, Json value) {
  Json& c = *static_cast<Json*>(container.target);
  if (c.is_array()) {
    c.push_back(std::move(value));
    return &c.back();
  }
  // emplace wouldn't replace an existing key, but key() has already refused a repeated one.
  return &c.emplace(container.key, std::move(value)).first.value();
}

bool Reader::scalar(Scalar v) {
  Slot slot;
  if (!take_slot(slot)) return false;
  switch (slot.type) {
    case Slot::Root: return fail("the root is not a record");
    case Slot::Element: return fail("a list element is not a record");
    case Slot::Skip: return true;
    // The top frame is the container itself here, since a scalar pushes no frame of its own.
    case Slot::Value: insert(stack_.back(), scalar_json(v)); return true;
    case Slot::Member: return store(*slot.field, slot.field->at(slot.record), v);
  }
  return false;
}

// Converts a scalar to the field's type. Each case either stores and returns true or breaks out to
// the shared error below, leaving the member as it was.
bool Reader::store(const Field& f, void* at, Scalar& v) {
  uint64_t n = 0;
  double d = 0;
  switch (f.kind) {
    case Kind::U32:
      // The range is checked before narrowing: 4294967296 is refused instead of wrapping to 0. So
      // are -1 and 3.0, which are not unsigned integers.
      if (!as_unsigned(v, n) || n > UINT32_MAX) break;
      *static_cast<uint32_t*>(at) = static_cast<uint32_t>(n);
      return true;
    case Kind::U64:
      if (!as_unsigned(v, n)) break;
      *static_cast<uint64_t*>(at) = n;
      return true;
    case Kind::F32:
      if (!as_number(v, d)) break;
      *static_cast<float*>(at) = static_cast<float>(d);
      return true;
    case Kind::Bool:
      if (v.type != Scalar::Bool) break;
      *static_cast<bool*>(at) = v.b;
      return true;
    case Kind::Text:
      if (v.type != Scalar::String) break;
      *static_cast<std::string*>(at) = std::move(*v.s);
      return true;
    case Kind::OptText:
      // Null is a value of its own here and means no text; for a plain Text field it is an error.
      if (v.type == Scalar::Null) {
        static_cast<std::optional<std::string>*>(at)->reset();
        return true;
      }
      if (v.type != Scalar::String) break;
      *static_cast<std::optional<std::string>*>(at) = std::move(*v.s);
      return true;
    case Kind::Any: *static_cast<Json*>(at) = scalar_json(v); return true;
    // A record or list needs an array or object, so even null is refused in its place.
    case Kind::Record:
    case Kind::List: break;
  }
  return fail("wrong type for \"" + std::string(f.name) + "\"");
}

bool Reader::open(bool is_array) {
  // Counts skipped and free values as well, which bounds the stack for any input. With the root at
  // depth 1, the level numbered 127 still passes and 128 fails.
  if (++depth_ >= kMaxDepth) return fail("nested too deeply");
  Slot slot;
  if (!take_slot(slot)) return false;
  switch (slot.type) {
    case Slot::Root: stack_.push_back(record_frame(root_type_, root_, is_array)); return true;
    // A skipped container gets a frame too, so that its end pops the right one; everything inside
    // it is skipped in turn.
    case Slot::Skip: stack_.push_back({Frame::Skipping}); return true;
    case Slot::Element: {
      // This reference dies when push_back moves the stack. The new frame is built from it before
      // that, as an argument, and it isn't used afterwards.
      const Frame& list = stack_.back();
      void* item = list.list->append(list.target);
      stack_.push_back(record_frame(*list.record, item, is_array));
      return true;
    }
    case Slot::Value: {
      // The empty child is put into its parent first and then filled in place, so closing it needs
      // no copy back.
      Json* child = insert(stack_.back(), is_array ? Json::array() : Json::object());
      Frame f{Frame::InValue};
      f.target = child;
      stack_.push_back(std::move(f));
      return true;
    }
    case Slot::Member: break;
  }
  const Field& f = *slot.field;
  void* at = f.at(slot.record);
  switch (f.kind) {
    case Kind::Record: stack_.push_back(record_frame(*f.record, at, is_array)); return true;
    case Kind::List: {
      // A list has no object form, while a record accepts both.
      if (!is_array) break;
      Frame frame{Frame::InList};
      frame.record = f.record;
      frame.list = f.list;
      frame.target = at;
      stack_.push_back(std::move(frame));
      return true;
    }
    // The old value is replaced by an empty container, and the InValue frame then points straight
    // at the member.
    case Kind::Any: {
      *static_cast<Json*>(at) = is_array ? Json::array() : Json::object();
      Frame frame{Frame::InValue};
      frame.target = at;
      stack_.push_back(std::move(frame));
      return true;
    }
    default: break;
  }
  return fail("wrong type for \"" + std::string(f.name) + "\"");
}

// Only notes where the next value goes; the value itself arrives with the following event.
bool Reader::key(std::string& k) {
  Frame& top = stack_.back();
  if (top.type == Frame::InValue) {
    // A free value keeps every key, so a second one would silently drop data.
    if (static_cast<Json*>(top.target)->contains(k)) return fail("key \"" + k + "\" given twice");
    top.key = std::move(k);
    return true;
  }
  // Keys inside a skipped object have no meaning and are let through.
  if (top.type != Frame::InRecord) return true;
  top.pending = nullptr;
  for (size_t i = 0; i < top.record->fields.size(); ++i) {
    if (top.record->fields[i].name != k) continue;
    // Bit i stands for field i. With `ts` at place 0 of Minute, the first `ts` sets bit 0 and a
    // second one finds it set and fails.
    if (top.seen & (uint64_t{1} << i)) return fail("key \"" + k + "\" given twice");
    top.seen |= uint64_t{1} << i;
    top.pending = &top.record->fields[i];
    break;
  }
  return true;
}

// On failure the record may be partly filled, so callers must drop it, as both callers below do by
// returning only the error.
Result<void> parse_record(std::string_view text, const RecordType& type, void* record) {
  // The parser would skip a byte-order mark; the file must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return err("byte-order mark");
  Reader reader(type, record);
  JsonSaxReader<Reader> parser(text, reader);
  // When the reader refused a value, its message names the cause; when it has none, the text
  // itself was malformed and the parser's message is given.
  if (!parser.read()) return err(reader.error().empty() ? parser.error() : reader.error());
  return {};
}

}  // namespace

// Only an estimate for reserving: a wrong figure costs memory or a further allocation, never
// correct text. With 1000 minutes and nothing else it gives 2048 + 96000 = 98048 bytes. The undo
// values are not measured and have to fit in the 256 allowed for each change.
size_t state_text_size_hint(const Saved& saved) {
  // A little more than a typical file needs, so the text is never copied to
  // grow: a minute takes up to about 90 bytes, an episode about 180 and a
  // culprit about 130 besides their texts.
  size_t size = 2048 + saved.minutes.size() * 96;
  for (const Episode& e : saved.episodes) {
    size += 192 + e.reason.size() + (e.game ? e.game->size() : 0);
    for (const Culprit& c : e.culprits) size += 144 + c.key.size() + c.name.size() + c.kind.size();
  }
  for (const Change& c : saved.changes) size += 256 + c.kind.size() + c.title.size();
  return size;
}

void append_state_text(std::string& out, const Saved& saved) {
  // reserve takes a total, so the text already in the buffer is counted in.
  out.reserve(out.size() + state_text_size_hint(saved));
  write_record(out, Record<Saved>::type, &saved);
}

std::string state_to_text(const Saved& saved) {
  std::string out;
  append_state_text(out, saved);
  return out;
}

// Starts from a default record, so a file without a version key reads as version 0, which the
// migration in load_state treats as the oldest.
Result<Saved> state_from_text(std::string_view text) {
  Saved saved;
  if (auto read = parse_record(text, Record<Saved>::type, &saved); !read) return read.failure();
  return saved;
}

// Uses the same reader with the settings table as root, so one wrong field refuses the whole
// record instead of falling back to that field's default.
Result<Settings> read_settings(std::string_view text) {
  Settings settings = default_settings();
  if (auto read = parse_record(text, Record<Settings>::type, &settings); !read) {
    return read.failure();
  }
  return settings;
}

Json settings_to_value(const Settings& settings) {
  return record_value(Record<Settings>::type, &settings);
}

// Each minute becomes an object with its keys, and no minutes give an empty array rather than
// null.
Json minutes_to_value(const std::vector<Minute>& minutes) {
  Json out = Json::array();
  for (const Minute& m : minutes) out.push_back(record_value(Record<Minute>::type, &m));
  return out;
}

Json episode_to_value(const Episode& episode) {
  return record_value(Record<Episode>::type, &episode);
}

Json episodes_to_value(const std::vector<Episode>& episodes) {
  Json out = Json::array();
  for (const Episode& e : episodes) out.push_back(episode_to_value(e));
  return out;
}

}  // namespace trovik::store
