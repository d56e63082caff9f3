// The word-index build's own helpers shared by the inversion and the driver: the chunk's term
// table, its blocks and pages, and the stop-list test.
#ifndef ZYN_INDEX_WORDINDEX_FWI_INTERNAL_H
#define ZYN_INDEX_WORDINDEX_FWI_INTERNAL_H

#include <cstdint>

#include <zyn/fwbuild.h>

namespace fwi {

inline constexpr uint32_t kEntriesPerBlock = 8192;
inline constexpr uint32_t kTextBlock = 65536;
inline constexpr uint32_t kNoPage = 65535;  // page slot of a chunk without a page yet
inline constexpr uint32_t kBucketMask = FWI_HASH_BUCKETS - 1;
inline constexpr uint32_t kFoldSize = 257;  // a folded text: at most 256 bytes

// Token ids of the stop-list lexer.
inline constexpr uint16_t kTokenIndexed = 100;
inline constexpr uint16_t kTokenStopped = 101;

// Starts a chunk: clears the hash table and the blocks, makes the chunk heaps and resets the
// pages. false after a message.
bool ChunkBegin(Gsv* gsv, FwiState* s);
// Ends a chunk's pages (the page heap goes; the term entries stay for the clusters).
void ChunkPagesEnd(Gsv* gsv, FwiState* s);
// Ends the chunk's term entries.
void ChunkEntriesEnd(Gsv* gsv, FwiState* s);

// The node of a reference of the chunk's pages; null for one outside them.
FwInstNode* Node(FwiState* s, uint32_t ref);

// Whether the stop-list lexer keeps the text out of the index.
bool Stopped(Gsv* gsv, FwiState* s, const char* text);

// The memory budget of a chunk in kilobytes.
uint32_t Budget(Gsv* gsv, const FwIndexObj* owner);

}  // namespace fwi

#endif
