// The shared network: sharing and what keeps nodes apart, the negation list, leaves and field
// names leaving their tables with the last query that uses them, slots, the packs of the tables
// (the network intact, the pools dense), node references, and parent counts that saturate.
#include <string>
#include <vector>

#include "support/profile_session.h"

namespace zyn_test {
namespace {

// Adds queries to one shared network and checks what they have in common. Top gives the node below
// a query's root link; two queries share it exactly when the addresses are equal, and pool counts
// show how many nodes really exist. Removing a query drops its links, and a node or field name
// leaves its table once nothing uses it any more. Most tests therefore add, look up, remove and
// look up again, in that order.
class NetworkTest : public ProfileTest {};

TEST_F(NetworkTest, TwoQueriesShareOneAnd) {
  PrfQry* a = Add("(And \"x\", \"y\")");
  PrfQry* b = Add("And(\"x\", \"y\")");
  ASSERT_NE(Top(a), nullptr);
  EXPECT_EQ(Top(a), Top(b));
  // Each of the two queries reaches the And by its own root link, so the node has two parents
  // although only one exists in the pool.
  EXPECT_EQ(Top(a)->parent_count, 2);
  EXPECT_EQ(Used(kPoolComb), 1u);
  PrfQry* other = Add("(And \"y\", \"x\")");  // another order: another node
  EXPECT_NE(Top(other), Top(a));
  EXPECT_EQ(Used(kPoolComb), 2u);
  Remove(a);
  // Removing one query takes away one parent; the node has to stay whole for the other, which the
  // printed network below confirms.
  EXPECT_EQ(Top(b)->parent_count, 1);
  EXPECT_EQ(Net(b), "And(\"X\",\"Y\")");
  Remove(b);
  EXPECT_EQ(Used(kPoolComb), 1u);
  Remove(other);
  EXPECT_EQ(NetworkEntries(), 0u);
}

TEST_F(NetworkTest, SharingNeverJoinsLinksOfOtherWeightsOrFlags) {
  PrfQry* plain = Add("(Or \"x\", \"y\")");
  // Each text differs from the plain Or in one respect: a link's weight, its negation, its Many
  // flag, the operator's number, or the operator itself. All of these belong to the key under
  // which a node is shared.
  for (const char* t : {"(Or 50 \"x\", \"y\")", "(Or !\"x\", \"y\")", "(Or \"x\"/Many, \"y\")",
                        "(Or/5 \"x\", \"y\")", "(And \"x\", \"y\")"}) {
    PrfQry* q = Add(t);
    EXPECT_NE(Top(q), Top(plain)) << t;
  }
  // The plain text is added again after its near relatives, to show that they do not hide the
  // first node from the search.
  EXPECT_EQ(Top(Add("(Or \"x\", \"y\")")), Top(plain));
  // Leaves are shared by text and kind: a word, its stem, its soundex and a wildcard differ.
  PrfQry* w = Add("(Or \"x\", 'x', @x@, %x%)");
  std::vector<PrfNode*> leaves;
  // The links hang in operand order, so leaves[0] is the word "x" and the other three are its
  // stem, soundex and wildcard forms.
  for (PrfLink* l = Top(w)->children; l != nullptr; l = l->next_sibling) leaves.push_back(l->child);
  ASSERT_EQ(leaves.size(), 4u);
  // The path runs from the query by its root link to the Or, and by the first link to the leaf:
  // the word is the same node under both operators.
  EXPECT_EQ(leaves[0], plain->node.children->child->children->child);
  for (size_t i = 1; i < leaves.size(); ++i) EXPECT_NE(leaves[i], leaves[0]);
}

TEST_F(NetworkTest, TheNegationList) {
  struct Case {
    // An Or or Accrue with a negated operand is listed, an And only when all its operands are
    // negated. Complement is listed even over a negated operand.
    const char* text;
    bool negation;
  } cases[] = {
      {"(Or \"a\", \"b\")", false},   {"(Or \"a\", !\"b\")", true},  {"(And \"a\", !\"b\")", false},
      {"(And !\"a\", !\"b\")", true}, {"(Complement \"a\")", true},  {"(Complement !\"a\")", true},
      {"(Accrue !\"a\")", true},      {"(Sum \"a\", \"b\")", false},
  };
  uint32_t expected = 0;
  for (const Case& c : cases) {
    PrfQry* q = Add(c.text);
    PrfNode* top = Top(q);
    ASSERT_NE(top, nullptr) << c.text;
    EXPECT_EQ((top->flags & PRF_NODE_NEG) != 0, c.negation) << c.text;
    // The low byte of op holds the operator and the bits above it the modifiers, so the mask is
    // needed before comparing.
    EXPECT_EQ((top->flags & PRF_NODE_AND) != 0,
              (top->op & 0xFF) != TPOP_OR && (top->op & 0xFF) != TPOP_COMPLEMENT &&
                  (top->op & 0xFF) != TPOP_ACCRUE && (top->op & 0xFF) != TPOP_SUM)
        << c.text;
    // The queries stay in the set, so the count grows from case to case and ends at 5.
    expected += c.negation;
    EXPECT_EQ(set->negation_count, expected) << c.text;
    bool listed = false;
    // The list is threaded through next_negation of PrfComb, which the plain node type lacks;
    // hence the cast at each step.
    for (PrfNode* n = set->negation; n != nullptr; n = reinterpret_cast<PrfComb*>(n)->next_negation)
      listed |= n == top;
    EXPECT_EQ(listed, c.negation) << c.text;
  }
  // Nodes on the negation list live in a pool of their own, so its use must match the list's
  // length.
  EXPECT_EQ(Used(kPoolNegComb), expected);
  // Removing the queries takes the nodes off the list.
  ZynPrfInfo* info = nullptr;
  ZynPrfInfoArg r{sizeof r, ZYN_VERSION, 0, 0, ZYN_YES};
  ASSERT_EQ(ZynPrfGetInfo(set, &r, &info), 0);
  // The pointers are copied out because the list goes with info, and the removals below change the
  // set it describes.
  std::vector<PrfQry*> queries(info->query_list, info->query_list + info->query_count);
  EXPECT_EQ(ZynPrfGetInfoFree(info), 0);
  for (PrfQry* q : queries) Remove(q);
  EXPECT_EQ(set->negation_count, 0u);
  EXPECT_EQ(set->negation, nullptr);
  EXPECT_EQ(NetworkEntries(), 0u);
}

TEST_F(NetworkTest, AQueryRemovedTakesItsOwnLeavesAndFieldNamesAlong) {
  // The first query holds leaves of its own, one shared word and one shared field name, spelled
  // "Price" here and "price" in the second query.
  PrfQry* a = Add("(And \"shared\", \"own\", [Price > \"5\"], %wi*%, TITLE:\"x\")");
  PrfQry* b = Add("(Or \"shared\", [price < \"9\"])");
  // Words are stored in upper case when no Case modifier is given, so the key to look for is OWN,
  // not own.
  EXPECT_NE(LtabWordFind(set, "OWN", TPOP_WORD), nullptr);
  EXPECT_NE(LtabWordFind(set, "WI*", TPOP_WILDCARD), nullptr);
  EXPECT_NE(LtabZoneFind(set, "TITLE", TPOP_WORD), nullptr);
  EXPECT_EQ(set->ltab->wild_word_count, 1u);
  // Field names are kept once, in upper case, found ignoring case.
  ZynPrfInfoArg r{sizeof r, ZYN_VERSION, 0, ZYN_YES, 0};
  ZynPrfInfo* info = nullptr;
  ASSERT_EQ(ZynPrfGetInfo(set, &r, &info), 0);
  ASSERT_EQ(info->field_count, 1u);
  EXPECT_STREQ(info->field_names[0], "PRICE");
  // The name list has a null pointer after its last entry, so it can be walked without the count.
  EXPECT_EQ(info->field_names[1], nullptr);
  EXPECT_EQ(ZynPrfGetInfoFree(info), 0);
  Remove(a);
  EXPECT_EQ(LtabWordFind(set, "OWN", TPOP_WORD), nullptr);
  EXPECT_EQ(LtabWordFind(set, "WI*", TPOP_WILDCARD), nullptr);
  EXPECT_EQ(LtabZoneFind(set, "TITLE", TPOP_WORD), nullptr);
  EXPECT_EQ(set->ltab->wild_word_count, 0u);
  // The second query still uses this word; removing the first may only take away its own link to
  // it.
  EXPECT_NE(LtabWordFind(set, "SHARED", TPOP_WORD), nullptr);
  EXPECT_NE(FtabLookup(set, "Price"), nullptr);  // b still tests it
  Remove(b);
  EXPECT_EQ(LtabWordFind(set, "SHARED", TPOP_WORD), nullptr);
  EXPECT_EQ(FtabLookup(set, "PRICE"), nullptr);
  ASSERT_EQ(ZynPrfGetInfo(set, &r, &info), 0);
  EXPECT_EQ(info->field_count, 0u);
  EXPECT_EQ(ZynPrfGetInfoFree(info), 0);
  // Failed lookups show only that single keys are gone; the table's own count shows that no other
  // entry remained.
  EXPECT_EQ(PrfHtabCount(gsv, set->ltab->words), 0u);
  EXPECT_EQ(NetworkEntries(), 0u);
}

TEST_F(NetworkTest, FieldTestsShareByNameOperatorAndConstant) {
  PrfQry* a = Add("[price > \"5\"]");
  PrfQry* b = Add("[PRICE > \"5\"]");
  EXPECT_EQ(Top(a), Top(b));
  // The constant and the operator are both part of the key: changing either gives another test on
  // the same field name.
  EXPECT_NE(Top(Add("[price > \"6\"]")), Top(a));
  EXPECT_NE(Top(Add("[price < \"5\"]")), Top(a));
  // Without Case constants compare ignoring case; with it they do not.
  EXPECT_EQ(Top(Add("[t = \"Abc\"]")), Top(Add("[t = \"abc\"]")));
  PrfFld* c1 = FtabFldInsert(set, "t", TPOP_EQ | TPOP_MOD_CASE, "Abc");
  EXPECT_EQ(FtabFldFind(set, "T", TPOP_EQ | TPOP_MOD_CASE, "Abc"), c1);
  EXPECT_EQ(FtabFldFind(set, "T", TPOP_EQ | TPOP_MOD_CASE, "abc"), nullptr);
  // No query holds this test, so it is removed by hand. The name T stays because the queries on t
  // still use it.
  FtabFldRemove(set, c1);
  EXPECT_EQ(Used(kPoolFldValue), 2u);  // PRICE and T
}

TEST_F(NetworkTest, SlotsOfTheFixedSizesAndTheirReuse) {
  EXPECT_EQ(PrfDataSize(set), 128u);
  PrfQry* q = Add("(And \"a\", [f = \"1\"])");
  // Query 4, And 8, leaf 8, field test 12, field name 16.
  EXPECT_EQ(PrfDataSize(set), 128u + 4 + 8 + 8 + 12 + 16);
  // The query's slot is the first one handed out, so it starts right where the empty set's data
  // ended.
  EXPECT_EQ(q->node.slot, 128u);
  const uint32_t a = PrfSlotAlloc(set, 8);
  const uint32_t b = PrfSlotAlloc(set, 8);
  PrfSlotFree(set, a, 8);
  PrfSlotFree(set, b, 8);
  EXPECT_EQ(PrfSlotAlloc(set, 8), b);  // last freed, first reused
  // A request for 7 bytes is served from the list of 8-byte slots: sizes are rounded up before the
  // free list is chosen.
  EXPECT_EQ(PrfSlotAlloc(set, 7), a);
  const uint32_t size = PrfDataSize(set);
  // The start is moved up to a multiple of 8, so a gap may remain before it: data ending at 180
  // would put the slot at 184 and the new end at 200.
  const uint32_t aligned = PrfSlotAlloc8(set, 16);
  EXPECT_EQ(aligned % 8, 0u);
  EXPECT_EQ(PrfDataSize(set), aligned + 16);
  EXPECT_GE(aligned, size);
  PrfQry* log = Add("(LogSum \"a\", \"b\")");
  // LogSum needs the 16-byte slot, and the flag tells the two slot sizes apart.
  EXPECT_EQ(Top(log)->flags & PRF_NODE_SLOT16, PRF_NODE_SLOT16);
  EXPECT_EQ(Top(log)->slot % 8, 0u);
}

TEST_F(NetworkTest, PacksKeepTheNetworkAndMakeThePoolsDense) {
  std::vector<PrfQry*> queries;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    // Within a query the word w is used by both the And and the Or; across queries "x" and the
    // seven field names are shared. The packs must therefore keep several references to one entry
    // in step.
    queries.push_back(Add("(And \"w" + n + "\", !\"v" + n + "\", [f" + std::to_string(i % 7) +
                          " = \"" + n + "\"], %p" + n + "*%, (Or \"w" + n + "\", !\"x\"))"));
  }
  // Removing every third query takes 100 of 300 and scatters holes through the pools instead of
  // leaving them at the end.
  for (size_t i = 0; i < queries.size(); i += 3) Remove(queries[i]);
  std::vector<std::pair<PrfQry*, std::string>> kept;
  // The notations are taken before packing, to compare with afterwards. The query pointers kept
  // here are used after QtabPack as well, so they must stay valid through it.
  for (size_t i = 0; i < queries.size(); ++i)
    if (i % 3 != 0) kept.emplace_back(queries[i], Net(queries[i]));
  EXPECT_EQ(FtabPack(set), 0);
  EXPECT_EQ(LtabPack(set), 0);
  EXPECT_EQ(PrfNtabPack(set), 0);
  EXPECT_EQ(QtabPack(set), 0);
  for (auto& [q, network] : kept) EXPECT_EQ(Net(q), network);
  for (int p = kPoolLink; p < kPoolCount; ++p) {
    PrfPool* pool = set->pools[p];
    SCOPED_TRACE(pool->name);
    // With no holes, each position below the count is in use; a link in use must hang both in its
    // parent and in its child.
    for (uint32_t i = 0; i < PrfPoolCount(pool); ++i) {
      void* e = PrfPoolAt(pool, static_cast<int32_t>(i));
      if (p == kPoolLink)
        EXPECT_EQ(static_cast<PrfLink*>(e)->attached, PRF_LINK_IN_PARENT | PRF_LINK_IN_CHILD);
      else if (p == kPoolFldValue)
        EXPECT_NE(static_cast<PrfFldName*>(e)->name, nullptr);
      else
        EXPECT_NE(static_cast<PrfNode*>(e)->kind, 0) << i;
    }
    // The entries seen above could be in order while the pool still believed in holes, so its own
    // counter is checked too.
    EXPECT_EQ(pool->holes, 0);
  }
  // Every leaf is still found by its key, and the negation list holds exactly its nodes.
  for (size_t i = 0; i < queries.size(); ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(LtabWordFind(set, ("W" + n).c_str(), TPOP_WORD) != nullptr, i % 3 != 0) << n;
    EXPECT_EQ(LtabWordFind(set, ("P" + n + "*").c_str(), TPOP_WILDCARD) != nullptr, i % 3 != 0);
    // Field tests too, at their new places.
    PrfFld* test = FtabFldFind(set, ("F" + std::to_string(i % 7)).c_str(), TPOP_EQ, n.c_str());
    EXPECT_EQ(test != nullptr, i % 3 != 0) << n;
    if (test != nullptr) {
      // The table must lead to an entry inside the pool, not to the address the test had before
      // the pack.
      EXPECT_GE(PrfPoolIndexOf(set->pools[kPoolFld], test), 0);
      EXPECT_EQ(test->value, n);
    }
  }
  uint32_t listed = 0;
  for (PrfNode* n = set->negation; n != nullptr; n = reinterpret_cast<PrfComb*>(n)->next_negation) {
    EXPECT_EQ(n->flags & PRF_NODE_NEG, PRF_NODE_NEG);
    EXPECT_GE(PrfPoolIndexOf(set->pools[kPoolNegComb], n), 0);
    ++listed;
  }
  // Each kept query brings one listed node, its inner Or with !"x", while its And has positive
  // operands; so 200 are expected.
  EXPECT_EQ(listed, set->negation_count);
  for (auto& [q, network] : kept) Remove(q);
  EXPECT_EQ(NetworkEntries(), 0u);
}

TEST_F(NetworkTest, NodeReferences) {
  PrfQry* q = Add("(Or (And \"a\", !\"b\"), !\"c\", %d*%, [f = \"1\"])");
  // The order is the query, its top node and then the four operands, matching codes below. The top
  // Or counts as a negation node because of !"c".
  std::vector<PrfNode*> nodes{&q->node, Top(q)};
  for (PrfLink* l = Top(q)->children; l != nullptr; l = l->next_sibling) nodes.push_back(l->child);
  const int codes[] = {PRF_REF_QRY,  PRF_REF_NEGCOMB, PRF_REF_COMB,
                       PRF_REF_LEAF, PRF_REF_WILD,    PRF_REF_FLD};
  ASSERT_EQ(nodes.size(), 6u);
  for (size_t i = 0; i < nodes.size(); ++i) {
    const uint32_t ref = PrfNodeRef(set, nodes[i]);
    // The upper four bits of a reference name the pool and the lower 28 the position in it.
    EXPECT_EQ(ref >> 28, static_cast<uint32_t>(codes[i])) << i;
    EXPECT_EQ(PrfNodeAt(set, ref), nodes[i]) << i;
  }
  EXPECT_EQ(PrfNodeRef(set, nullptr), PRF_REF_NONE);
  EXPECT_EQ(PrfNodeAt(set, PRF_REF_NONE), nullptr);
  // Just three word leaves exist, so position 5000 lies past the end and must give null rather
  // than an address beyond the pool.
  EXPECT_EQ(PrfNodeAt(set, (PRF_REF_LEAF << 28) | 5000), nullptr);
}

TEST_F(NetworkTest, ParentCountsSaturateAndTheNodeStaysWhileALinkReachesIt) {
  // 65521 links to one leaf: its count stops at 65520 and never moves again; the leaf goes only
  // with its last parent link.
  PrfTerm term{};
  ASSERT_EQ(PrfLeafMake(set, &term, "\"popular\"", TPOP_WORD, 0), 0);
  std::vector<PrfLink*> links;
  for (int i = 0; i < PRF_PARENTS_MAX + 1; ++i) links.push_back(PrfLinkMake(set, &term, -1));
  EXPECT_EQ(term.node->parent_count, PRF_PARENTS_MAX);
  // Once the count has stopped it no longer says how many links remain: 65520 are freed here and
  // it does not move. Whether the leaf may go has to be decided by the links themselves.
  for (size_t i = 0; i + 1 < links.size(); ++i) PrfLinkFree(set, links[i]);
  EXPECT_EQ(term.node->parent_count, PRF_PARENTS_MAX);
  EXPECT_NE(LtabWordFind(set, "POPULAR", TPOP_WORD), nullptr);
  // This is the only link left, so freeing it must take the leaf out of the word table although
  // its count never came down.
  PrfLinkFree(set, links.back());
  EXPECT_EQ(LtabWordFind(set, "POPULAR", TPOP_WORD), nullptr);
  EXPECT_EQ(NetworkEntries(), 0u);
}

}  // namespace
}  // namespace zyn_test
