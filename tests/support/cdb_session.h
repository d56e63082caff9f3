// A session with a scratch folder for configuration-text tests: texts written as files and read
// into a tree, a compact rendering of a tree for tables of expected results, and the codes the
// session reported, in order.
#ifndef ZYN_TESTS_SUPPORT_CDB_SESSION_H
#define ZYN_TESTS_SUPPORT_CDB_SESSION_H

#include <string>
#include <vector>

#include "support/scratch_session.h"

namespace zyn_test {

class CdbSessionTest : public ScratchSessionTest {
 protected:
  void TearDown() override {
    if (tree != nullptr) CDB_destroy(gsv, tree);
    tree = nullptr;
    ScratchSessionTest::TearDown();
  }

  // Writes text as the file name of the scratch folder and reads it into a new tree (the one
  // before is destroyed); CDB_read's result.
  int Read(const std::string& text, int flags = 0, const char* const* definitions = nullptr,
           const std::string& name = "main.cfg") {
    if (tree != nullptr) CDB_destroy(gsv, tree);
    tree = nullptr;
    if (CDB_create(gsv, &tree, name.c_str()) != 0) return -100;
    return CDB_read(gsv, tree, File(name, text).c_str(), 0, definitions, flags);
  }

  // The tree as text: each node as name(arg,arg) with its children in braces, siblings separated
  // by blanks; every node counts, present or not. With lines, "@line" follows each name.
  static std::string Render(const CdbNode* first, bool lines = false) {
    std::string out;
    for (const CdbNode* n = first; n != nullptr; n = n->next) {
      if (!out.empty()) out += ' ';
      out += n->name != nullptr ? n->name : "<lost>";
      if (lines) out += "@" + std::to_string(n->line);
      out += '(';
      for (int i = 0; i < n->count; ++i) {
        if (i > 0) out += ',';
        out += n->args[i].raw;
      }
      out += ')';
      if (n->child != nullptr) out += '{' + Render(n->child, lines) + '}';
    }
    return out;
  }
  std::string Rendered(bool lines = false) const {
    return tree != nullptr ? Render(tree->root.child, lines) : "<no tree>";
  }

  // The codes reported so far, oldest first.
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const Message& m : recorder.messages) codes.push_back(m.code);
    return codes;
  }

  CDB* tree = nullptr;
};

}  // namespace zyn_test

#endif
