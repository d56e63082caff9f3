// The partitions' own records: the partition area of a session and the helpers the partition
// files share.
#ifndef ZYN_INDEX_PARTITIONS_PART_INTERNAL_H
#define ZYN_INDEX_PARTITIONS_PART_INTERNAL_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <zyn/hash.h>
#include <zyn/index.h>
#include <zyn/nmap.h>
#include <zyn/omap.h>

#include "index/index_lib.h"

// The open partitions of a session.
struct PartArea {
  uint8_t mode;            // the level flags PartDbsOpen reads (PART_MODE_TOPICS)
  uint32_t next_sequence;  // from 1
  uint32_t next_key;       // the request's first key, else 1
  UtlHashTable* paths;     // "Partition": full path (byte for byte) -> record
  Omap* ordered;           // map key -> record
  Nmap* numbers;           // partition number -> record
  Nmap* sequences;         // sequence number -> record
  Nmap* keys;              // session key ranges -> record
  Nmap* externals;         // external key ranges -> the range's first session key
  uint32_t key_limit;      // kept, not read
  // Documents an immediate delete hid from the key map, by partition, until it closes (then its
  // deleted marks on disk, or a new open, hold); null while there are none.
  std::unordered_map<const PartDbs*, std::vector<uint16_t>>* hidden;
};

namespace zyn_part {

inline constexpr uint32_t kDefaultFirstKey = 1;
inline constexpr uint32_t kDefaultKeyLimit = 10000000;
inline constexpr int kPathSize = 257;  // _PDD_PARTPATH: at most 256 bytes

// The session's area, or null (no message).
PartArea* Area(Gsv* gsv);
// The session's area, made when there is none; null after PART_E_MEMORY.
PartArea* AreaMake(Gsv* gsv);

// The collection's key prefix of document-index keys: (slot + 255) << 24, 0 without a slot.
uint32_t KeyPrefix(const FwIndexObj* owner);
// Whether keys first to first + count - 1 stay within the slot byte of first (and 32 bits).
bool KeysFit(uint32_t first, uint32_t count);

// Reads a document-index table ({key, documents} pairs of little-endian u32 ended by a zero key,
// within the entry's size) from entry 0 of _DOCIDX, adding prefix to every key: 0 with *table a
// new session-heap block (null and *pairs 0 without a table), -2 (not reported) for a table
// whose key ranges pass 24 bits.
int DocIdxRead(Gsv* gsv, KdbHandle* ddd, uint32_t prefix, uint32_t** table, uint32_t* pairs);
// Decodes such a table from bytes.
int DocIdxDecode(Gsv* gsv, const uint8_t* bytes, int32_t size, uint32_t prefix, uint32_t** table,
                 uint32_t* pairs);
// Encodes pairs (pairs of them, then the zero key; 12 zero bytes for none) into out: the size
// written, or -1 when it does not fit.
int32_t DocIdxEncode(const uint32_t* table, uint32_t pairs, uint8_t* out, int32_t size);

// Keeps the two views of a record in step with its databases and count.
void SyncViews(PartDbs* record);

// Forgets the documents hidden in a partition that closes.
void HiddenDrop(PartArea* area, const PartDbs* record);
// Whether the document at offset of the partition is hidden.
bool Hidden(Gsv* gsv, const PartDbs* record, uint16_t offset);

// Registers the session-key list's definition with the document-list kernel.
int SesKeyRegister(Gsv* gsv);

}  // namespace zyn_part

#endif
