// The session-key list ("SrvSesKey") and the key map: keys found and mapped to partitions,
// session document fields through the retrieval package's hook, gateway fields through the
// collection's gateway (text fields read, stream fields read as text empty), writes refused on a
// collection opened without its gateway, fields that nobody has; and the gateway key of a
// document mapped to its id over two collections, deleted and refused documents not found.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/frame/frame_lib.h"
#include "support/part_session.h"

namespace {

using zyn_test::PartDoc;
using zyn_test::PartTest;

const KgwFieldDesc kTitle = {"GwTitle", 80, 0, KGW_KIND_TEXT};
const KgwFieldDesc kBody = {"Body", 32767, 0, KGW_KIND_STREAM};
const KgwFieldDesc* const kFields[] = {&kTitle, &kBody};
KgwInfoBlock info_block;
std::vector<std::string> read_keys;
char title_value[64];
char* read_values[1] = {title_value};
KgwReadRecord read_record;

int GwSessionNew(void*, KgwSession* session, const KgwSessionArgs*) {
  session->handle = 1;
  return 0;
}
int GwTableNew(void*, uintptr_t, KgwTable* table, const KgwTableArgs*) {
  table->handle = 2;
  return 0;
}
int GwInfo(void*, uintptr_t, const KgwInfoRequest*, KgwInfoBlock** info) {
  info_block = KgwInfoBlock{sizeof(KgwInfoBlock), KGW_VERSION, 2, kFields, 0};
  *info = &info_block;
  return 0;
}
int GwInfoFree(void*, uintptr_t, KgwInfoBlock*) {
  return 0;
}
int GwRead(void*, uintptr_t, const KgwReadRequest* request, KgwReadRecord** out) {
  read_keys.assign(request->keys, request->keys + request->key_count);
  snprintf(title_value, sizeof title_value, "title of %s", request->keys[0]);
  read_record = KgwReadRecord{sizeof read_record, KGW_VERSION, 1, 1, read_values};
  *out = &read_record;
  return 0;
}
int GwReadFree(void*, uintptr_t, KgwReadRecord*) {
  return 0;
}

// The fake session document fields: "$F" has a value per key, ranges read back what was
// written.
std::vector<std::string> field_calls;
int FieldAccess(Gsv*, const char* field, uint32_t key, uint16_t op, DlstAccessDesc* desc) {
  field_calls.push_back(std::string(field) + " " + std::to_string(key) + " " + std::to_string(op));
  if (strcmp(field, "$F") != 0) return -2;
  if (op == DLST_OP_RD_INT) desc->value = key * 10;
  return 0;
}
int RangeRead(Gsv*, const char* field, uint32_t first, uint32_t count, void* buffer, uint32_t) {
  field_calls.push_back(std::string("range ") + field + " " + std::to_string(first) + " " +
                        std::to_string(count));
  memset(buffer, 7, count);
  return 0;
}
const GsvFieldAccess kFieldHook = {FieldAccess, RangeRead, nullptr};

class SesKeyTest : public PartTest {
 protected:
  void SetUp() override {
    PartTest::SetUp();
    ZynDefineGatewayArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.name = "IndexTestGw";
    r.session_new = GwSessionNew;
    r.table_new = GwTableNew;
    r.table_get_info = GwInfo;
    r.table_get_info_free = GwInfoFree;
    r.table_read = GwRead;
    r.table_read_free = GwReadFree;
    ASSERT_GE(KgwGatewayDefine(gsv, &r), 0);
    ASSERT_GE(KgwSessionNew(gsv, nullptr, &gw_, nullptr, "IndexTestGw", &binding_, 1), 0);
    ASSERT_GE(KgwTableNew(gsv, gw_, &binding_.table, "DOCUMENTS", 0), 0);
    binding_.session = gw_;
    binding_.path1 = "the-collection";
    owner_.binding = &binding_;
    list_ = DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY);
    ASSERT_NE(list_, nullptr);
    part_ = OpenPart(Make("s1", {{"key-a", 0, 0, {"w"}}, {"key-b", 0, 0, {"w"}}}), PART_LEVEL_TABLE,
                     0x100, &owner_);
    ASSERT_NE(part_, nullptr);
  }
  void TearDown() override {
    PartPkgClose(gsv);
    if (binding_.table != nullptr) KgwTableFree(gsv, binding_.table);
    if (gw_ != nullptr) KgwSessionFree(gsv, gw_);
    field_calls.clear();
    PartTest::TearDown();
  }
  std::string Read(uint32_t key, const char* field, int* status = nullptr,
                   uint8_t* type = nullptr) {
    DlstAccessDesc d{};
    char buffer[128] = "unchanged";
    d.buffer = buffer;
    d.size = sizeof buffer;
    const int r = list_->methods->access(gsv, list_, key, field, DLST_OP_RD_PRN, &d);
    if (status != nullptr) *status = r;
    if (type != nullptr) *type = d.type;
    return buffer;
  }
  KgwSession* gw_ = nullptr;
  KgwBinding binding_{};
  FwIndexObj owner_{};
  DlstObj* list_ = nullptr;
  PartDbs* part_ = nullptr;
};

TEST_F(SesKeyTest, FindAndBase) {
  uint32_t entry = 9;
  EXPECT_EQ(list_->methods->find(gsv, list_, 0, &entry), -2);
  EXPECT_EQ(list_->methods->find(gsv, list_, 0x101, &entry), 0);
  EXPECT_EQ(entry, 0x101u);
  EXPECT_EQ(list_->methods->get_base(gsv, list_, 0x101), uint32_t{part_->map_key} << 16 | 1);
  EXPECT_EQ(list_->methods->get_base(gsv, list_, 0x102), 0u);
}

TEST_F(SesKeyTest, SessionFieldsGoToTheirHook) {
  uint32_t value = 0;
  EXPECT_EQ(DlstEntRdInt(gsv, list_, 0x101, "$F", &value), -2);  // no hook: no field
  gsv->hooks.field_access = &kFieldHook;
  EXPECT_EQ(DlstEntRdInt(gsv, list_, 0x101, "$F", &value), 0);
  EXPECT_EQ(value, 2570u);
  EXPECT_EQ(DlstEntRdInt(gsv, list_, 0x101, "#other", &value), -2);
  uint8_t bytes[4] = {};
  EXPECT_EQ(list_->methods->rng_rd_int(gsv, list_, 0x100, 4, "$F", bytes, sizeof bytes), 0);
  EXPECT_EQ(bytes[3], 7);
  EXPECT_EQ(list_->methods->rng_rd_int(gsv, list_, 0x100, 4, "F", bytes, sizeof bytes), -2);
  EXPECT_EQ(list_->methods->rng_wr_int(gsv, list_, 0x100, 4, "$F", bytes, 4, 0), -2);
  EXPECT_EQ(field_calls, (std::vector<std::string>{"$F 257 2", "#other 257 2", "range $F 256 4"}));
}

TEST_F(SesKeyTest, GatewayFieldsAndFieldsNobodyHas) {
  int status = -9;
  uint8_t type = 9;
  // A text field of the gateway, read for the document's own key.
  EXPECT_EQ(Read(0x101, "GwTitle", &status), "title of key-b");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_keys, (std::vector<std::string>{"key-b"}));
  // A stream field read as text: no value.
  EXPECT_EQ(Read(0x100, "Body", &status, &type), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(type, 0);
  // Neither the gateway nor the collection's fields have it: no value either.
  EXPECT_EQ(Read(0x100, "Nothing", &status, &type), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(type, 0);
  // Keys without a partition, and a partition without a collection.
  Read(0x999, "GwTitle", &status);
  EXPECT_EQ(status, -2);
  PartDbs* lone = OpenPart(Make("lone", {{"k", 0, 0, {}}}), PART_LEVEL_TABLE, 0x500);
  ASSERT_NE(lone, nullptr);
  Read(0x500, "GwTitle", &status);
  EXPECT_EQ(status, -2);
}

// Stored fields reach the partition list, which gives them no value until its package registers
// its methods.
TEST_F(SesKeyTest, StoredFieldsWaitForThePartitionList) {
  binding_.fields = part_->view.documents;
  ASSERT_GE(PartDbsOpen(gsv, part_, PART_LEVEL_DDD), 0);
  binding_.fields = part_->view.documents;
  int status = -9;
  uint8_t type = 9;
  EXPECT_EQ(Read(0x100, "TITLE", &status, &type), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(type, 0);
}

TEST_F(SesKeyTest, WritesRefusedWithoutTheGateway) {
  binding_.no_gateway = 1;
  EXPECT_EQ(DlstEntWrPrn(gsv, list_, 0x100, "TITLE", "x"), ZYN_E_READ_ONLY);
  const zyn_test::Message* m = recorder.Find(KGW_E_READ_ONLY);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("the-collection"), std::string::npos);
  EXPECT_EQ(DlstEntWrInt(gsv, list_, 0x100, "COUNT", 5), ZYN_E_READ_ONLY);
  // Reads still go.
  int status = -9;
  EXPECT_EQ(Read(0x101, "GwTitle", &status), "title of key-b");
}

// The key map: "dup" is in a partition of each collection; "gone" is deleted (bit 31), "secret"
// belongs to a group the session's user is not in.
class KeyMapTest : public PartTest {
 protected:
  void SetUp() override {
    PartTest::SetUp();
    a_.collection = &tag_a_;
    b_.collection = &tag_b_;
    pa_ = OpenPart(Make("ka", {{"one", 0, 0, {}}, {"dup", 0, 0, {}}, {"gone", 0x80000000u, 0, {}}}),
                   PART_LEVEL_TABLE, 0x1000, &a_);
    pb_ =
        OpenPart(Make("kb", {{"dup", 0, 0, {}}, {"secret", 0x00100000u, 0, {}}, {"two", 0, 0, {}}}),
                 PART_LEVEL_TABLE, 0x2000, &b_);
    ASSERT_TRUE(pa_ && pb_);
    // The session's user: in group 0x200000 only.
    core_.first = &session_;
    session_.security_number = 0x00200000u;
    gsv->core = &core_;
  }
  void TearDown() override {
    gsv->core = nullptr;
    PartTest::TearDown();
  }
  int tag_a_ = 0, tag_b_ = 0;
  FwIndexObj a_{}, b_{};
  PartDbs* pa_ = nullptr;
  PartDbs* pb_ = nullptr;
  ZynCore core_{};
  ZynSession session_{};
};

TEST_F(KeyMapTest, OneKey) {
  uint32_t id = 0;
  EXPECT_EQ(ZynMapKey(gsv, nullptr, "dup", &id), 0);
  EXPECT_EQ(id, 0x1001u);  // the partition visited first
  EXPECT_EQ(ZynMapKey(gsv, &tag_b_, "dup", &id), 0);
  EXPECT_EQ(id, 0x2000u);
  EXPECT_EQ(ZynMapKey(gsv, &tag_a_, "two", &id), -2);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(ZynMapKey(gsv, nullptr, "two", &id), 0);
  EXPECT_EQ(id, 0x2002u);
  EXPECT_EQ(ZynMapKey(gsv, nullptr, "gone", &id), -2);
  EXPECT_EQ(ZynMapKey(gsv, nullptr, "secret", &id), -2);
  EXPECT_EQ(ZynMapKey(gsv, nullptr, "absent", &id), -2);
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(KeyMapTest, WorkListOfKeys) {
  DocPrepWork* w = nullptr;
  ASSERT_EQ(DocPrepWorkNew(gsv, nullptr, 0, nullptr, &w), 0);
  const char* keys[] = {"two", "gone", "dup", "secret", "one", "absent"};
  for (const char* k : keys)
    ASSERT_EQ(DocPrepWorkAdd(w, DOC_PREP_NAME, reinterpret_cast<uintptr_t>(k), 0, nullptr), 0);
  // An entry that has its value already is not looked for again.
  w->entries[4].value = 77;
  w->entries[4].flags |= DOC_PREP_VALUE;
  uint32_t found = 0;
  EXPECT_EQ(zynDocSecurityCheck(gsv, nullptr, w, &found), 0);
  EXPECT_EQ(found, 2u);
  EXPECT_TRUE(w->flags & DOC_PREP_ALL_VALUES);
  std::vector<uint32_t> values;
  std::vector<uint16_t> flags;
  for (uint32_t i = 0; i < w->count; ++i) {
    values.push_back(w->entries[i].value);
    flags.push_back(static_cast<uint16_t>(w->entries[i].flags & ~DOC_PREP_NAME));
  }
  EXPECT_EQ(values, (std::vector<uint32_t>{0x2002, 0, 0x1001, 0, 77, 0}));
  const uint16_t looked = DOC_PREP_LOOKED;
  EXPECT_EQ(flags, (std::vector<uint16_t>{DOC_PREP_VALUE, looked, DOC_PREP_VALUE, looked,
                                          DOC_PREP_VALUE, looked}));
  // Of one collection only.
  for (uint32_t i = 0; i < w->count; ++i) w->entries[i].flags = DOC_PREP_NAME;
  ASSERT_EQ(zynDocSecurityCheck(gsv, &tag_b_, w, &found), 0);
  EXPECT_EQ(found, 2u);
  EXPECT_EQ(w->entries[2].value, 0x2000u);
  DocPrepWorkFree(w);
}

}  // namespace
