// The tree result list reads the sort-key values of documents: any values (texts of any 80
// bytes, integers of every class, decimal floats of any bytes, type codes no class has) and any
// sequence of partitions, updates and removals must list at most the limit of distinct added
// documents, each found at its own position, and never crash or leak.
//
// Input: byte 0 the limit (0 means 500), byte 1 the number of keys (1 to 3) and their orders;
// then records of 1 + 84 bytes: an action byte (low two bits: add a document to the partition
// being built, end the partition, update, remove a document) and an 84-byte value (type word and
// data) for each new document's keys in turn.
#include <string.h>

#include <map>
#include <set>
#include <vector>

#include "support/fuzz_session.h"

namespace {

std::map<uint32_t, std::vector<DlstValue>>* g_values = nullptr;

int ValueAccess(Gsv*, DlstObj*, uint32_t entry, const char* field, uint16_t op, DlstAccessDesc* d) {
  if (op != DLST_OP_TYPE_READ || field == nullptr || field[0] < '0' || field[0] > '2') return -2;
  auto it = g_values->find(entry);
  if (it == g_values->end()) return -2;
  const DlstValue& v = it->second[static_cast<size_t>(field[0] - '0')];
  d->type = static_cast<uint8_t>(v.type);
  memcpy(&d->value, v.data, sizeof d->value);
  if (d->buffer != nullptr && d->size > 0)
    memcpy(d->buffer, v.data, d->size < sizeof v.data ? d->size : sizeof v.data);
  return 0;
}

DlstObj* Owner(Gsv* gsv) {
  static DlstObj* owner = [gsv] {
    static DlstType type{};
    type.code = DLST_TYPE_SRV_SES_KEY;
    type.flags = DLST_KEYED;
    type.name = "FuzzValues";
    type.access = ValueAccess;
    const DlstType* types[] = {&type, nullptr};
    return DlstKernelInit(gsv, types) == 0 ? DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY) : nullptr;
  }();
  return owner;
}

void Check(Gsv* gsv, Rsl* list) {
  if (list->listed > list->limit) abort();
  std::set<uint32_t> seen;
  for (uint32_t p = 0; p < list->listed; ++p) {
    uint32_t key = 0, position = 0;
    if (list->kind->read_entry(gsv, list, static_cast<int32_t>(p), &key) != 0) abort();
    if (!seen.insert(key).second || g_values->count(key) == 0) abort();
    if (list->kind->find_entry(gsv, list, key, &position) != 0 || position != p) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kRecord = 1 + sizeof(DlstValue);
  if (size < 2 || size > 400 * kRecord) return 0;
  Gsv* gsv = zyn_fuzz::Session();
  DlstObj* owner = Owner(gsv);
  if (owner == nullptr) abort();
  std::map<uint32_t, std::vector<DlstValue>> values;
  g_values = &values;
  const int32_t limit = data[0];
  const int keys = 1 + data[1] % 3;
  static const char* const names[] = {"0", "1", "2"};
  SortSpecEntry spec[4] = {};
  for (int k = 0; k < keys; ++k) {
    spec[k].name = names[k];
    spec[k].flags = (data[1] >> (2 + k)) & 1;
  }
  Rsl* list = nullptr;
  if (RslChoose(gsv, &list, owner, "", "", spec, 0, limit, 16, 16) != 0) abort();
  std::vector<uint16_t> partition;
  uint32_t base = 1u << 16;
  auto end_partition = [&] {
    if (partition.empty()) return;
    RslAddPartition(gsv, list, partition.data(), base, static_cast<uint16_t>(partition.size()),
                    static_cast<uint16_t>(partition.size()), nullptr);
    partition.clear();
    base += 1u << 16;
  };
  const uint8_t* at = data + 2;
  size_t left = size - 2;
  uint32_t last = 0;
  while (left >= kRecord) {
    const uint8_t action = at[0] & 3;
    DlstValue v;
    memcpy(&v, at + 1, sizeof v);
    at += kRecord;
    left -= kRecord;
    switch (action) {
      case 0: {
        const uint32_t key = base + static_cast<uint32_t>(partition.size());
        std::vector<DlstValue>& set = values[key];
        set.assign(3, v);
        // The later keys take the value with its bytes turned around, so they differ.
        for (int k = 1; k < 3; ++k)
          for (size_t i = 0; i < sizeof v.data; ++i)
            set[static_cast<size_t>(k)].data[i] = v.data[(i + 7 * k) % sizeof v.data];
        partition.push_back(static_cast<uint16_t>(partition.size()));
        last = key;
        if (partition.size() == 2000) end_partition();
        break;
      }
      case 1:
        end_partition();
        break;
      case 2:
        end_partition();
        if (RslUpdate(gsv, list) != 0) abort();
        Check(gsv, list);
        break;
      default:
        if (last != 0) list->kind->delete_range(gsv, list, last & ~0xFFFFu, 0x10000);
        Check(gsv, list);
        break;
    }
  }
  end_partition();
  if (RslUpdate(gsv, list) != 0) abort();
  Check(gsv, list);
  RslFree(gsv, list);
  g_values = nullptr;
  return 0;
}
