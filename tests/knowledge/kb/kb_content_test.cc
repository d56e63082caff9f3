// Knowledge-base content through the public API: saving queries under plain and qualified
// names, the record checks, deleting, outlines into a topic set and back out, the qualified-name
// parser as a table, and writers in two processes (both keep their topics; one killed mid-write
// leaves a whole file).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "knowledge/kb_lib.h"
#include "support/kb_api_session.h"

namespace zyn_test {
namespace {

// Save and Delete hand back the API status unchanged, so a test can expect refusals as well as
// successes. Lines reads the file from disk, so checks made with it see what was written and not
// what an open handle remembers.
class KbContent : public KbApiTest {
 protected:
  // Sets only the name, the query and the category; the rest of the record stays as KbRecord made
  // it, so the query travels as text and not as items.
  int Save(ZynKB* kb, const char* name, const char* query, const char* category = nullptr) {
    ZynKBSaveQueryArg r = KbRecord<ZynKBSaveQueryArg>();
    r.name = name;
    r.query = query;
    r.category = category;
    return ZynKBSaveQuery(kb, &r);
  }
  int Delete(ZynKB* kb, const char* name) {
    ZynKBDeleteArg r = KbRecord<ZynKBDeleteArg>();
    r.name = name;
    return ZynKBDelete(kb, &r);
  }
  // The entry lines of an SKB file (the header dropped).
  static std::string Lines(const std::string& path) {
    std::string text = ScratchDir::Read(path);
    const std::string header = kSkbHeader;
    // A short or empty file also ends up as "<bad>", because compare clamps the length to the text
    // it has. The marker has no newline, so it cannot equal a list of entries such as "alpha:a\n".
    return text.compare(0, header.size(), header) == 0 ? text.substr(header.size()) : "<bad>";
  }
};

// Rows fall into three groups by their stored column: null means the save itself refuses the name,
// a stored key with a colon means the gateway refuses it, and a plain key must appear in the file.
// The status column is compared only for the null rows; "x:y" and ":lead" are expected to give
// ZYN_E_FAILED.
TEST_F(KbContent, SavedNames) {
  const std::string path = Skb("pets.skb", "");
  ZynKB* kb = nullptr;
  ASSERT_EQ(Open(path, &kb, "Pets"), 0);
  ZynKB* other = nullptr;
  // This one is open in the same session, so "Other:foreign" names a knowledge base that can be
  // found. It is still refused, because the save goes through the handle of Pets.
  ASSERT_EQ(Open(Skb("other.skb", ""), &other, "Other"), 0);
  struct Case {
    const char* name;
    int status;
    const char* stored;  // the key the file holds afterwards, or null
  } cases[] = {
      {"plain", 0, "plain"},
      {".:dotted", 0, "dotted"},
      {"  pets : qualified  more words", 0, "qualified"},  // the name compared ignoring case
      {"Other:foreign", ZYN_E_VALUE, nullptr},             // another knowledge base
      {"Pet:short", ZYN_E_VALUE, nullptr},                 // the whole name is compared
      {"x:y", 0, "x:y"},      // a one-character topic part: the name as it is
      {":lead", 0, ":lead"},  // no knowledge-base part: the name as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages pile up in the recorder, so they are dropped here to make the count of SKB_E_NAME
    // below belong to this row alone.
    recorder.messages.clear();
    const int status = Save(kb, c.name, "cat");
    if (c.stored == nullptr) {
      EXPECT_EQ(status, c.status);
      continue;
    }
    // The gateway refuses a name that would not read back as itself (a colon in the name).
    if (std::string(c.stored).find(':') != std::string::npos) {
      EXPECT_EQ(status, ZYN_E_FAILED);
      EXPECT_EQ(Count(SKB_E_NAME), 1);
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_NE(Lines(path).find(std::string(c.stored) + ":"), std::string::npos) << Lines(path);
  }
  // Comparing the whole file shows that the four refused rows left nothing behind and that the
  // three entries stand in the order they were saved.
  EXPECT_EQ(Lines(path),
            "plain:<Many><Stem>`cat`\ndotted:<Many><Stem>`cat`\nqualified:<Many><Stem>`cat`\n");
  // The same name saved again replaces the entry.
  ASSERT_EQ(Save(kb, ".:plain", "dog"), 0);
  // The replaced entry keeps its place at the front, and its neighbours are untouched.
  EXPECT_EQ(Lines(path),
            "plain:<Many><Stem>`dog`\ndotted:<Many><Stem>`cat`\nqualified:<Many><Stem>`cat`\n");
}

TEST_F(KbContent, SaveRecordChecks) {
  ZynKB* kb = nullptr;
  ASSERT_EQ(Open(Skb("checks.skb", ""), &kb), 0);
  // The arrays below hold one element each. The rows with a count of 65535 therefore also need the
  // count to be refused before an array is walked, or the call would read far past its end.
  ZynQueryItem item{"cat", 0, 50};
  const ZynQueryItem* items[] = {&item};
  ZynKB* kbs[] = {kb};
  struct Case {
    const char* label;
    const char* name;
    const char* query;
    uint16_t item_count;
    uint16_t kb_count;
    bool kb_array;
    int status;
  } cases[] = {
      {"no name", nullptr, "q", 0, 0, false, ZYN_E_MISSING},
      {"no query", "n", nullptr, 0, 0, false, ZYN_E_MISSING},
      {"both", "n", "q", 1, 0, false, ZYN_E_VALUE},
      {"item count 65535", "n", nullptr, 0xFFFF, 0, false, ZYN_E_VALUE},
      {"kb count 65535", "n", "q", 0, 0xFFFF, true, ZYN_E_VALUE},
      {"kb count without array", "n", "q", 0, 1, false, ZYN_E_VALUE},
      {"items", "n", nullptr, 1, 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZynKBSaveQueryArg r = KbRecord<ZynKBSaveQueryArg>();
    r.name = c.name;
    r.query = c.query;
    r.item_count = c.item_count;
    // The array is given in every row, even those with a count of 0. "no query" still expects
    // ZYN_E_MISSING, so it is the count that says whether items are present, not the pointer.
    r.items = items;
    r.kb_count = c.kb_count;
    r.kbs = c.kb_array ? kbs : nullptr;
    EXPECT_EQ(ZynKBSaveQuery(kb, &r), c.status);
  }
}

// Saving a query belongs to SKB files, while outline import and export belong to topic sets.
// Asking a knowledge base of the other kind gives ZYN_E_RESERVED.
TEST_F(KbContent, OperationsOfTheOtherGateway) {
  ZynKB* skb = nullptr;
  ASSERT_EQ(Open(Skb("one.skb", "a:b\n"), &skb), 0);
  ZynKB* set = TopicSet("set", "pets <Or>\n* \"cat\"\n* \"dog\"\n");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(Save(set, "t", "cat"), ZYN_E_RESERVED);
  ZynKBImportArg import = KbRecord<ZynKBImportArg>();
  // The outline exists and is well formed, so the refusal by the SKB handle comes from its kind
  // and not from a missing file.
  const std::string otl = dir.Write("x.otl", "$control: 1\n\nx <Or>\n* \"y\"\n");
  import.path = otl.c_str();
  EXPECT_EQ(ZynKBImportOtl(skb, &import), ZYN_E_RESERVED);
  import.path = "";
  EXPECT_EQ(ZynKBImportOtl(set, &import), ZYN_E_MISSING);
  ZynKBExportArg out = KbRecord<ZynKBExportArg>();
  const std::string target = dir / "out.otl";
  out.path = target.c_str();
  EXPECT_EQ(ZynKBExportOtl(skb, &out), ZYN_E_RESERVED);
  // The path is valid here, which leaves the mode as the only thing to refuse. Afterwards mode
  // goes back to 0, so that the null path is the only thing wrong in the last call.
  for (int mode : {-1, 3}) {
    out.mode = mode;
    EXPECT_EQ(ZynKBExportOtl(set, &out), ZYN_E_VALUE);
  }
  out.path = nullptr;
  out.mode = 0;
  EXPECT_EQ(ZynKBExportOtl(set, &out), ZYN_E_MISSING);
}

// The rows run in order against one file, so the left column carries over from row to row. The
// deletion that succeeds comes last, and its "ALPHA" removes "alpha" because topic names match
// ignoring case.
TEST_F(KbContent, Deletes) {
  const std::string path = Skb("del.skb", "alpha:a\nbeta:b\n");
  ZynKB* kb = nullptr;
  ASSERT_EQ(Open(path, &kb), 0);
  struct Case {
    const char* name;
    int status;
    int message;
    const char* left;
  } cases[] = {
      {"", ZYN_E_MISSING, 0, "alpha:a\nbeta:b\n"},
      {nullptr, ZYN_E_MISSING, 0, "alpha:a\nbeta:b\n"},
      {"gamma", ZYN_E_VALUE, KB_E_NO_TOPIC, "alpha:a\nbeta:b\n"},
      {"ALPHA", 0, 0, "beta:b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "<null>");
    recorder.messages.clear();
    EXPECT_EQ(Delete(kb, c.name), c.status);
    // A message of 0 means that the recorder is not checked for the row, not that it must be
    // empty.
    if (c.message != 0) {
      EXPECT_EQ(Count(c.message), 1);
    }
    EXPECT_EQ(Lines(path), c.left);
  }
}

// The outline goes into one topic set, out to a file and into a second set. Only single words of
// the exported text are checked, so its layout may change without breaking the test; the second
// import shows that it can still be read.
TEST_F(KbContent, OutlineIntoATopicSetAndBack) {
  ZynKB* kb = TopicSet("pets",
                       "pets <Or>\n* \"cat\"\n* \"dog\"\n* felines\n\nfelines <Or>\n"
                       "* \"lion\"\n");
  ASSERT_NE(kb, nullptr);
  EXPECT_EQ(KbTopicExists(gsv, kb, "pets"), 1);
  EXPECT_EQ(KbTopicExists(gsv, kb, "felines"), 1);
  EXPECT_EQ(KbTopicExists(gsv, kb, "dogs"), 0);
  ZynKBExportArg out = KbRecord<ZynKBExportArg>();
  const std::string target = dir / "back.otl";
  out.path = target.c_str();
  ASSERT_EQ(ZynKBExportOtl(kb, &out), 0);
  // Kept to the end of the test, where the file must still hold these bytes after the failed
  // export.
  const std::string text = ScratchDir::Read(target);
  EXPECT_NE(text.find("pets"), std::string::npos) << text;
  EXPECT_NE(text.find("felines"), std::string::npos) << text;
  EXPECT_NE(text.find("lion"), std::string::npos) << text;
  // The outline read back makes the same topics in a second topic set.
  ZynKB* again = nullptr;
  ASSERT_EQ(Open(dir / "again", &again, nullptr, ZYN_YES), 0);
  ZynKBImportArg in = KbRecord<ZynKBImportArg>();
  in.path = target.c_str();
  in.rebuild = ZYN_YES;
  ASSERT_EQ(ZynKBImportOtl(again, &in), 0);
  EXPECT_EQ(KbTopicExists(gsv, again, "felines"), 1);
  // A failed export leaves the existing file whole.
  out.topic = "no-such-topic";
  // The record still carries the path of the good export, so an export that opened its target
  // before looking up the topic would have emptied that file.
  EXPECT_EQ(ZynKBExportOtl(kb, &out), ZYN_E_FAILED);
  EXPECT_EQ(ScratchDir::Read(target), text);
}

TEST_F(KbContent, QualifiedNames) {
  ZynKB* a = nullptr;
  ZynKB* b = nullptr;
  ASSERT_EQ(Open(Skb("a.skb", ""), &a, "Alpha"), 0);
  ASSERT_EQ(Open(Skb("b.skb", ""), &b, "beta"), 0);
  // The middle entry is no real handle. The rows that expect b show that the parser passes over it
  // without following it and goes on to the entries behind it.
  ZynKB* kbs[] = {a, reinterpret_cast<ZynKB*>(-3), b};
  // One character over the limit for a part of a name. The limit holds for the knowledge-base
  // part, the topic part and a name without a colon; full_part, exactly at the limit, is accepted.
  const std::string long_part(KB_NAME_PART_MAX + 1, 'x');
  const std::string full_part(KB_NAME_PART_MAX, 'y');
  // Some outcomes are easy to mix up. "gamma:t4" names no listed knowledge base and sets
  // not_found, "alpha:x" has a one-character topic part and gives neither a result nor not_found,
  // and ":t8" gives a name without a knowledge base.
  struct Case {
    std::string text;
    ZynKB* default_kb;
    ZynKB* kb;
    const char* name;  // null: none
    int not_found;
  } cases[] = {
      {"  topic name  ", nullptr, nullptr, "topic name", 0},
      {"alpha:t1", nullptr, a, "t1", 0},
      {"ALPHA : t2 and more", nullptr, a, "t2", 0},
      {"beta:\tt3", nullptr, b, "t3", 0},
      {"gamma:t4", nullptr, nullptr, nullptr, 1},
      {"alph:t5", nullptr, nullptr, nullptr, 1},
      {".:t6", b, b, "t6", 0},
      {".:t7", nullptr, nullptr, nullptr, 1},
      {":t8", nullptr, nullptr, "t8", 0},
      {"alpha:x", nullptr, nullptr, nullptr, 0},
      {"alpha:" + long_part, nullptr, nullptr, nullptr, 1},
      {long_part + ":t9", nullptr, nullptr, nullptr, 1},
      {long_part, nullptr, nullptr, nullptr, 1},
      {"alpha:" + full_part, nullptr, a, full_part.c_str(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // The values 1 and 9 cannot be results, so a row passes only if the parser writes the handle
    // and not_found itself, also when it finds nothing.
    ZynKB* kb = reinterpret_cast<ZynKB*>(1);
    char* name = nullptr;
    int not_found = 9;
    // The status is 0 even for a name that is not found; that outcome is told only through
    // not_found.
    ASSERT_EQ(KbQualNameParse(gsv, 3, kbs, c.text.c_str(), &kb, &name, &not_found, c.default_kb),
              0);
    EXPECT_EQ(kb, c.kb);
    EXPECT_EQ(not_found, c.not_found);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr);
    } else {
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(std::string(name), c.name);
    }
    // The name comes from the session's heap and belongs to the caller.
    if (name != nullptr) HEAP_free(gsv, nullptr, name);
  }
}

// Each child saves its own topics into one SKB file through a session of its own.
void SaveInChild(const std::string& path, const std::string& prefix, int count) {
  // Runs in a forked child, which must not return into the test body, so every way out is an
  // _exit. The codes 2, 3 and 4 tell the parent which step failed: the session, the open or a
  // save.
  ZynSessionNewArg r = TestSessionRecord();
  ZynSession* s = nullptr;
  if (ZynSessionNew(&s, &r) != 0) _exit(2);
  ZynKBOpenArg open = KbRecord<ZynKBOpenArg>();
  open.path = path.c_str();
  ZynKB* kb = nullptr;
  if (ZynKBOpen(s, &kb, &open) != 0) _exit(3);
  // A negative count saves until the process is killed.
  for (int i = 0; count < 0 || i < count; ++i) {
    const std::string name = prefix + std::to_string(i);
    ZynKBSaveQueryArg save = KbRecord<ZynKBSaveQueryArg>();
    save.name = name.c_str();
    save.query = "cat";
    if (ZynKBSaveQuery(kb, &save) != 0) _exit(4);
  }
  ZynSessionFree(s);
  _exit(0);
}

TEST_F(KbContent, TwoProcessesSavingKeepBoth) {
  const std::string path = Skb("shared.skb", "");
  constexpr int kEach = 15;
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    // Both children are started before either is waited for, so that their saves can overlap.
    // SaveInChild does not return, which keeps the first child from going round the loop and
    // forking as well.
    children[i] = fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) SaveInChild(path, i == 0 ? "first" : "second", kEach);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A failure prints the raw wait status; on Linux an exit code of 4 shows as 1024.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ZynKB* kb = nullptr;
  // Opened only after both writers ended, so the 30 topics, first0 to first14 and second0 to
  // second14, come from the file. A save that wrote back an old copy would have lost some of the
  // other child's.
  ASSERT_EQ(Open(path, &kb), 0);
  for (const char* prefix : {"first", "second"})
    for (int i = 0; i < kEach; ++i) {
      const std::string name = prefix + std::to_string(i);
      EXPECT_EQ(KbTopicExists(gsv, kb, name.c_str()), 1) << name;
    }
}

TEST_F(KbContent, AWriterKilledMidSaveLeavesAWholeFile) {
  const std::string path = Skb("killed.skb", "keep:cat\n");
  for (int round = 0; round < 3; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) SaveInChild(path, "t", -1);
    // The kill comes after 30, 50 and then 70 milliseconds, so the rounds stop the writer at
    // different points. They share one file, and later rounds save names from t0 again.
    usleep(30000 + round * 20000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Every line is an entry that was saved whole.
    const std::string lines = Lines(path);
    ASSERT_NE(lines, "<bad>");
    // The entry from before the first round is nine characters long with its newline and must
    // still come first.
    EXPECT_EQ(lines.compare(0, 9, "keep:cat\n"), 0) << lines.substr(0, 40);
    size_t at = 0;
    while (at < lines.size()) {
      const size_t end = lines.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "a cut line at the end";
      const std::string line = lines.substr(at, end - at);
      const std::string saved = ":<Many><Stem>`cat`";
      // A saved line is a name starting with t followed by the stored query, so "t0" gives 20
      // characters, 18 of them the ending. The size test must come before the compare, since the
      // subtraction would wrap on a shorter line and make compare throw.
      EXPECT_TRUE(line == "keep:cat" ||
                  (line[0] == 't' && line.size() > saved.size() &&
                   line.compare(line.size() - saved.size(), saved.size(), saved) == 0))
          << line;
      at = end + 1;
    }
  }
}

}  // namespace
}  // namespace zyn_test
