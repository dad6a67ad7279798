#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/linux/parts.h"

namespace trovik::shell {
namespace {

// A dispatcher that holds every call it is handed until the test answers it.
struct Holding {
  std::shared_ptr<std::vector<commands::CommandCall>> held =
      std::make_shared<std::vector<commands::CommandCall>>();
  bool refuse = false;

  BridgeTarget target() const {
    return {AppState{}, nullptr,
            [held = held, refuse = refuse](const AppState&, commands::CommandCall call) {
              if (refuse) return false;
              held->push_back(std::move(call));
              return true;
            }};
  }
};

// A call that only reads, told apart by its range, and one that acts.
std::string read_message(int n) {
  return R"({"cmd":"get_history","args":{"range":"r)" + std::to_string(n) + R"("}})";
}
const std::string kActs = R"({"cmd":"set_setting","args":{"name":"theme","value":"dark"}})";
const std::string kGoneReply = R"({"ok":false,"error":"The page that made the call is gone."})";

std::string range_of(const commands::CommandCall& call) {
  return call.name == "get_history" ? call.args["range"].get<std::string>() : call.name;
}

std::vector<std::string> ranges(const std::vector<commands::CommandCall>& calls, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t i = from; i < calls.size(); ++i) out.push_back(range_of(calls[i]));
  return out;
}

struct Replies {
  std::shared_ptr<std::vector<std::string>> texts = std::make_shared<std::vector<std::string>>();
  std::function<void(std::string)> add() const {
    return [texts = texts](std::string text) { texts->push_back(std::move(text)); };
  }
};

constexpr size_t kMost = PageDocuments::kMostRunningCalls;

// A page that sends more calls than may run at once: the rest wait, in the
// order sent, and each answer lets the next one go.
TEST(PageDocuments, ADocumentsCallsBeyondTheMostRunningWaitInOrder) {
  Holding dispatcher;
  PageDocuments documents(dispatcher.target());
  Replies replies;
  for (int i = 0; i < static_cast<int>(kMost) + 3; ++i) {
    ASSERT_TRUE(documents.run("page", read_message(i), replies.add()));
  }
  auto& held = *dispatcher.held;
  ASSERT_EQ(held.size(), kMost);
  held[4].respond(true, "4");
  held[0].respond(true, "0");
  EXPECT_EQ(ranges(held, kMost), (std::vector<std::string>{"r16", "r17"}));
  EXPECT_EQ(*replies.texts,
            (std::vector<std::string>{R"({"ok":true,"value":4})", R"({"ok":true,"value":0})"}));
  for (size_t i = 1; i < held.size(); ++i) {
    if (i != 4) held[i].respond(true, "1");
  }
  EXPECT_EQ(held.size(), kMost + 3);
  EXPECT_EQ(replies.texts->size(), kMost + 3);
}

// Once another document is shown, the old one's waiting reads are answered
// unrun, its running calls see it go, its waiting acts still run in their
// turn, and the new document's calls go to the dispatcher at once.
TEST(PageDocuments, AnotherDocumentShownDropsTheWaitingReadsOfTheOneBefore) {
  Holding dispatcher;
  PageDocuments documents(dispatcher.target());
  Replies old_replies;
  for (int i = 0; i < static_cast<int>(kMost) + 2; ++i) {
    documents.run("old", read_message(i), old_replies.add());
  }
  documents.run("old", kActs, old_replies.add());
  documents.run("old", read_message(99), old_replies.add());
  auto& held = *dispatcher.held;
  ASSERT_EQ(held.size(), kMost);
  EXPECT_FALSE(held[0].caller_gone->load());

  documents.new_document_shown();
  EXPECT_EQ(*old_replies.texts, std::vector<std::string>(3, kGoneReply));
  EXPECT_TRUE(held[0].caller_gone->load());
  Replies new_replies;
  documents.run("new", read_message(1000), new_replies.add());
  ASSERT_EQ(held.size(), kMost + 1);
  EXPECT_EQ(range_of(held.back()), "r1000");
  EXPECT_FALSE(held.back().caller_gone->load());

  held[3].respond(true, "null");
  ASSERT_EQ(held.size(), kMost + 2);
  EXPECT_EQ(held.back().name, "set_setting");
  EXPECT_TRUE(held.back().caller_gone->load());
}

// The document a call belongs to is the one its bridge names, not the one
// shown when the call comes: a late call of a document seen before the
// view showed another is known as gone; an id never seen is a new document.
TEST(PageDocuments, ALateCallOfAGoneDocumentIsKnownAsGone) {
  Holding dispatcher;
  PageDocuments documents(dispatcher.target());
  Replies replies;
  documents.run("before", read_message(1), replies.add());
  documents.new_document_shown();
  documents.run("after", read_message(2), replies.add());
  documents.run("before", read_message(3), replies.add());
  documents.new_document_shown();
  documents.run("before", read_message(4), replies.add());
  documents.run("after", read_message(5), replies.add());
  documents.run("newest", read_message(6), replies.add());
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& call : *dispatcher.held)
    seen.emplace_back(range_of(call), call.caller_gone->load());
  EXPECT_EQ(
      seen,
      (std::vector<std::pair<std::string, bool>>{
          {"r1", true}, {"r2", true}, {"r3", true}, {"r4", true}, {"r5", true}, {"r6", false}}));
}

TEST(PageDocuments, IdsThatNameNoDocumentAreRefusedUnrun) {
  Holding dispatcher;
  PageDocuments documents(dispatcher.target());
  Replies replies;
  for (const std::string& id :
       std::vector<std::string>{"", "a b", "caf\xc3\xa9", "x\"y", std::string(65, 'a')}) {
    EXPECT_FALSE(documents.run(id, read_message(0), replies.add())) << id;
  }
  EXPECT_TRUE(documents.run(std::string(64, 'a'), read_message(0), replies.add()));
  EXPECT_TRUE(documents.run("A-z_09", read_message(0), replies.add()));
  // More documents calling at once than one view has pages.
  int accepted = 2;
  for (int i = 0; i < 20; ++i)
    accepted += documents.run("d" + std::to_string(i), read_message(i), replies.add());
  EXPECT_EQ(accepted, 8);
  EXPECT_TRUE(replies.texts->empty());
  EXPECT_EQ(dispatcher.held->size(), 8u);
}

// A call refused at once (an unknown name, or one the dispatcher has no
// body for) is answered and holds no place.
TEST(PageDocuments, RefusedCallsHoldNoPlace) {
  for (bool refuse : {false, true}) {
    Holding dispatcher;
    dispatcher.refuse = refuse;
    PageDocuments documents(dispatcher.target());
    Replies replies;
    for (size_t i = 0; i < 2 * kMost; ++i) {
      documents.run("page", refuse ? read_message(0) : R"({"cmd":"nope"})", replies.add());
    }
    documents.run("page", kActs, replies.add());
    const std::string refused = refuse ? R"({"ok":false,"error":"Command get_history not found"})"
                                       : R"({"ok":false,"error":"Command nope not found"})";
    ASSERT_EQ(replies.texts->size(), refuse ? 2 * kMost + 1 : 2 * kMost);
    EXPECT_EQ(replies.texts->front(), refused);
    EXPECT_EQ(dispatcher.held->size(), refuse ? 0u : 1u);
  }
}

}  // namespace
}  // namespace trovik::shell
