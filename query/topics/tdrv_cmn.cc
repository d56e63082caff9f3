// The driver methods both topic-set drivers share: link, unlink and delete. They work only
// through the set's other slots, so one implementation serves topic databases and edited sets.
// Every chain they walk is bounded by the set's link count, and a cascade delete goes at most
// TPC_NEST_LIMIT levels down.
#include <cstring>

#include <zyn/format.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "query/topics/tpc_internal.h"

namespace {

// Ids cross the slot as int32_t and are cast back here, so a failure can be told only from the
// return code: *value is written in both cases. A negative slot result becomes -2, and zero or
// more counts as success.
int Get(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, TopicId* value) {
  int32_t v = 0;
  const int rc = set->methods.int_get(gsv, set, id, attribute, &v);
  *value = static_cast<TopicId>(v);
  return rc < 0 ? -2 : 0;
}

int Set(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, TopicId value) {
  return set->methods.int_set(gsv, set, id, attribute, static_cast<int32_t>(value)) < 0 ? -2 : 0;
}

int Loop(Gsv* gsv, TopicSetDriver* set, TopicId topic, const char* chain) {
  char what[96];
  STR_sprintf(gsv, what, sizeof what, "the %s chain of %s does not end", chain,
              TpcTopicLabel(gsv, topic, 0));
  return TpcDamaged(gsv, set, what);
}

// Takes link out of the chain that starts at head_attribute of owner and goes on through
// next_attribute. 0, 1 when the chain does not hold it, -2 on failure.
int ChainRemove(Gsv* gsv, TopicSetDriver* set, TopicId owner, int head_attribute,
                int next_attribute, TopicId link, TopicId after) {
  TopicId at = 0;
  if (Get(gsv, set, owner, head_attribute, &at) < 0) return -2;
  // The head has no predecessor, so the owner's own attribute takes the new value. Further down,
  // the entry before the link is changed instead: with A, B, C and B to remove, the walk stops at
  // A, and A's next becomes C, which the caller passed as after.
  if (at == link) return Set(gsv, set, owner, head_attribute, after);
  // The count runs down with each step, so a chain that has become a ring ends in an error instead
  // of an endless walk.
  for (int64_t left = TpcLinkBound(gsv, set); at != 0; --left) {
    if (left < 0)
      return Loop(gsv, set, owner, head_attribute == TPC_ATTR_CLINK ? "child" : "parent");
    TopicId next = 0;
    if (Get(gsv, set, at, next_attribute, &next) < 0) return -2;
    if (next == link) return Set(gsv, set, at, next_attribute, after);
    at = next;
  }
  return 1;
}

// Counts links, not distinct parents: a topic linked twice under the same parent gives 2. The
// count goes up after a link has been seen, so a topic with no parent link gives 0.
int ParentCount(Gsv* gsv, TopicSetDriver* set, TopicId topic) {
  TpcChain chain(gsv, set, topic, false);
  int n = 0;
  for (TopicId link = 0;; ++n) {
    if (chain.Next(&link) < 0) return -2;
    if (link == 0) return n;
  }
}

// Works depth first. Once rc is negative, no further link is touched and the topic is not freed,
// yet its two texts are still cleared. Each level calls the set's own unlink, text_set and
// topic_free slots, so the driver decides what may change.
int Delete(Gsv* gsv, TopicSetDriver* set, TopicId topic, int cascade, int depth) {
  if (depth > TPC_NEST_LIMIT) return TpcNestingError(gsv, topic);
  int rc = 0;
  const int64_t bound = TpcLinkBound(gsv, set);
  // 1. Every parent link; each unlink takes the chain's head away.
  TopicId link = 0;
  // The head is read anew in each round because unlink has just replaced it: with parent links 4,
  // 7 and 9 the rounds see 4, 7, 9 and then 0, which ends the loop.
  for (int64_t left = bound; rc == 0; --left) {
    if (Get(gsv, set, topic, TPC_ATTR_PLINK, &link) < 0) {
      rc = -2;
      break;
    }
    if (link == 0) break;
    if (left < 0) {
      rc = Loop(gsv, set, topic, "parent");
      break;
    }
    if (set->methods.unlink(gsv, set, link) < 0) rc = -2;
  }
  // 2. Every child link: an unnamed child that hangs only here goes with the topic (an indexed
  // word stays, unlinked); every other child is unlinked.
  for (int64_t left = bound; rc == 0; --left) {
    if (Get(gsv, set, topic, TPC_ATTR_CLINK, &link) < 0) {
      rc = -2;
      break;
    }
    if (link == 0) break;
    if (left < 0) {
      rc = Loop(gsv, set, topic, "child");
      break;
    }
    TopicId child = 0;
    if (Get(gsv, set, link, TPC_ATTR_CNODE, &child) < 0) {
      rc = -2;
      break;
    }
    bool recurse = false;
    // A link without a child, or one that leads back to the topic itself, is just unlinked;
    // recursing into the topic would start the same delete again.
    if (cascade && child != 0 && child != topic) {
      const int unnamed = TdrvCmnUnnamed(gsv, set, child);
      const int parents = unnamed == 1 ? ParentCount(gsv, set, child) : 0;
      if (unnamed < 0 || parents < 0) {
        rc = -2;
        break;
      }
      // The link in hand is one of those counted, so 1 means that the child hangs nowhere else.
      // With 2 or more it is still in use and only loses this link.
      if (unnamed == 1 && parents < 2) {
        TopicId op = 0, iid = 0;
        if (Get(gsv, set, child, TPC_ATTR_OP, &op) < 0 ||
            Get(gsv, set, child, TPC_ATTR_IID, &iid) < 0) {
          rc = -2;
          break;
        }
        recurse = !(TpOp_isterminal(gsv, static_cast<int>(op)) && iid != 0);
      }
    }
    // No unlink is needed after the recursion: step 1 of the inner call removes the child's parent
    // links, this one included, so the next read of Clink already gives the following child.
    if (recurse) {
      if (Delete(gsv, set, child, cascade, depth + 1) < 0) rc = -2;
    } else if (set->methods.unlink(gsv, set, link) < 0) {
      rc = -2;
    }
  }
  // 3. The texts that the orders list go in any case; the topic is freed only when it is free of
  // links.
  if (set->methods.text_set(gsv, set, topic, TPC_ATTR_NAME, nullptr, 0) < 0) rc = -2;
  if (set->methods.text_set(gsv, set, topic, TPC_ATTR_VALUE, nullptr, 0) < 0) rc = -2;
  if (rc == 0 && set->methods.topic_free(gsv, set, topic) < 0) rc = -2;
  return rc;
}

}  // namespace

extern "C" {

// Position 0 puts the link first, n puts it behind the nth child, and a negative number puts it at
// the end. With children A, B, C and position 2, the walk moves from A to B and stops, giving A,
// B, new, C. A position past the end appends. The last two parameters are not used.
ZYN_API int TdrvCmnLink(Gsv* gsv, TopicSetDriver* set, TopicId* out, TopicId parent, TopicId child,
                        int32_t position, int32_t, int32_t) {
  if (out != nullptr) *out = 0;
  if (set == nullptr || parent == 0 || child == 0) return -2;
  TopicId link = 0;
  if (set->methods.link_alloc(gsv, set, &link) < 0) return -2;
  // Both nodes are filled in before any chain points to the link, so a failure up to here needs no
  // more than giving the link back.
  int rc = Set(gsv, set, link, TPC_ATTR_CNODE, child);
  if (rc == 0) rc = Set(gsv, set, link, TPC_ATTR_PNODE, parent);
  TopicId first = 0;
  if (rc == 0) rc = Get(gsv, set, parent, TPC_ATTR_CLINK, &first);
  // Where the link went in the parent's chain, to take it out again when a later step fails.
  TopicId before = 0, follower = 0;
  bool wired = false;
  if (rc == 0) {
    if (position == 0 || first == 0) {
      rc = Set(gsv, set, parent, TPC_ATTR_CLINK, link);
      if (rc == 0 && first != 0) rc = Set(gsv, set, link, TPC_ATTR_CNEXT, first);
      wired = rc == 0;
      follower = first;
    } else {
      // A negative position becomes a large one, and the walk below then stops at the last child
      // because that one has no follower.
      if (position < 0) position = 32767;
      before = first;
      int64_t left = TpcLinkBound(gsv, set);
      for (int32_t k = 1; rc == 0 && k < position; ++k) {
        TopicId next = 0;
        if (Get(gsv, set, before, TPC_ATTR_CNEXT, &next) < 0) {
          rc = -2;
        } else if (next == 0) {
          break;
        } else if (--left < 0) {
          rc = Loop(gsv, set, parent, "child");
        } else {
          before = next;
        }
      }
      if (rc == 0) rc = Get(gsv, set, before, TPC_ATTR_CNEXT, &follower);
      if (rc == 0) rc = Set(gsv, set, before, TPC_ATTR_CNEXT, link);
      wired = rc == 0;
      if (rc == 0 && follower != 0) rc = Set(gsv, set, link, TPC_ATTR_CNEXT, follower);
    }
  }
  TopicId plink = 0;
  if (rc == 0) rc = Get(gsv, set, child, TPC_ATTR_PLINK, &plink);
  // In the child's parent chain the new link goes first, whatever position says. Its Pnext is
  // written before the child's Plink, and Plink is the last step of all, so a failure on the way
  // leaves the child's chain as it was.
  if (rc == 0 && plink != 0) rc = Set(gsv, set, link, TPC_ATTR_PNEXT, plink);
  if (rc == 0) rc = Set(gsv, set, child, TPC_ATTR_PLINK, link);
  if (rc < 0) {
    if (wired) {
      if (before == 0)
        Set(gsv, set, parent, TPC_ATTR_CLINK, follower);
      else
        Set(gsv, set, before, TPC_ATTR_CNEXT, follower);
    }
    set->methods.link_free(gsv, set, link);
    return -2;
  }
  if (out != nullptr) *out = link;
  return 0;
}

ZYN_API int TdrvCmnUnlink(Gsv* gsv, TopicSetDriver* set, TopicId link) {
  if (set == nullptr || link == 0) return -2;
  TopicId parent = 0, child = 0, pnext = 0, cnext = 0;
  // All four references are read before anything changes, because freeing the link overwrites them
  // and the two chain removals need the link's followers.
  if (Get(gsv, set, link, TPC_ATTR_PNODE, &parent) < 0 ||
      Get(gsv, set, link, TPC_ATTR_CNODE, &child) < 0 ||
      Get(gsv, set, link, TPC_ATTR_PNEXT, &pnext) < 0 ||
      Get(gsv, set, link, TPC_ATTR_CNEXT, &cnext) < 0)
    return -2;
  char label[TPC_LABEL_SIZE];
  // A link with no parent is treated like one its parent does not hold. A link already on the free
  // chain, whose nodes are 0, is therefore refused with an error.
  int rc =
      parent != 0 ? ChainRemove(gsv, set, parent, TPC_ATTR_CLINK, TPC_ATTR_CNEXT, link, cnext) : 1;
  if (rc < 0) return -2;
  if (rc == 1) {
    STR_sprintf(gsv, label, sizeof label, "%s", TpcTopicLabel(gsv, parent, 1));
    TpcTopicError(gsv, link, TPC_E_NOT_CHILD, 0, label);
    return -2;
  }
  rc = child != 0 ? ChainRemove(gsv, set, child, TPC_ATTR_PLINK, TPC_ATTR_PNEXT, link, pnext) : 1;
  if (rc < 0) return -2;
  if (rc == 1) {
    STR_sprintf(gsv, label, sizeof label, "%s", TpcTopicLabel(gsv, child, 1));
    TpcTopicError(gsv, link, TPC_E_NOT_PARENT, 0, label);
    return -2;
  }
  return set->methods.link_free(gsv, set, link) < 0 ? -2 : 0;
}

ZYN_API int TdrvCmnDelete(Gsv* gsv, TopicSetDriver* set, TopicId topic, int cascade) {
  if (set == nullptr || topic == 0) return -2;
  return Delete(gsv, set, topic, cascade, 0);
}

// The length passed on includes the terminator: "abc" goes out as 4 and an empty string as 1. Null
// and TPC_NO_TEXT both clear the text, with length 0.
ZYN_API int TdrvCmnTextSetZ(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute,
                            const char* text) {
  if (set == nullptr) return -2;
  if (text == nullptr || text == TPC_NO_TEXT)
    return set->methods.text_set(gsv, set, id, attribute, nullptr, 0);
  return set->methods.text_set(gsv, set, id, attribute, text,
                               static_cast<int32_t>(strlen(text)) + 1);
}

ZYN_API int TdrvCmnUnnamed(Gsv* gsv, TopicSetDriver* set, TopicId topic) {
  if (set == nullptr) return -2;
  char* name = nullptr;
  int32_t length = 0;
  if (set->methods.text_get(gsv, set, topic, TPC_ATTR_NAME, &name, &length) < 0) return -2;
  // The first character is tested before the name goes back to the driver, since the pointer may
  // not be used after text_free. An empty name counts as unnamed, like a missing one.
  const int unnamed = name == nullptr || name[0] == '\0' ? 1 : 0;
  if (name != nullptr) set->methods.text_free(gsv, set, topic, TPC_ATTR_NAME, name);
  return unnamed;
}

}  // extern "C"
