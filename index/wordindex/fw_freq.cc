// The frequency pair of a word-index item: its document and instance counts, each as a byte code
// of a table that is exact up to 63 and geometric above (ratio about 1.0673), stored as
// code(documents) << 8 | code(instances) in the item's FWFREQ entry.
#include <zyn/fwbuild.h>
#include <zyn/kdb.h>

namespace {

// The nearest code: the first k with x <= FwFreqTable[k], or k - 1 when x is within the lower
// half of the step.
uint8_t Code(uint32_t x) {
  // Below 64 the code is the count itself, so small counts survive a write and a read unchanged.
  if (x < 64) return static_cast<uint8_t>(x);
  // The search stops at 254 because the table's last entry, 255, is 0 and would break the
  // ascending order the loop relies on.
  int k = 64;
  while (k < 254 && x > FwFreqTable[k]) ++k;
  // A count above the largest step saturates at 254, so 255 is never produced here.
  if (x > FwFreqTable[k]) return 254;
  const uint32_t low = FwFreqTable[k - 1], high = FwFreqTable[k];
  // With x = 70 the loop stops at k = 65, between 68 and 73; the halfway point is 68 + 2 = 70, so
  // the code is 64, while 71 gets 65. At k = 64 the lower neighbour is 63, so 64 and 65 both
  // become 63.
  return static_cast<uint8_t>(x <= low + (high - low) / 2 ? k - 1 : k);
}

// Gives back an estimate, not the original count, for codes from 64 on: 71 is stored as 65 and
// read as (68 + 73) / 2 = 70.
uint32_t Value(uint32_t code) {
  if (code < 64) return code;
  // A stored byte of 255 is read as 254; without this the mean would take in the table's closing
  // 0.
  if (code > 254) code = 254;
  return (FwFreqTable[code - 1] + FwFreqTable[code]) / 2;
}

}  // namespace

// U[k] = k below 64, U[64] = 68, and U[k] = round(2^(20 (k + 1) / 213)) from 65 on.
extern "C" ZYN_API const uint32_t FwFreqTable[256] = {
    0u,        1u,        2u,        3u,        4u,        5u,        6u,        7u,
    8u,        9u,        10u,       11u,       12u,       13u,       14u,       15u,
    16u,       17u,       18u,       19u,       20u,       21u,       22u,       23u,
    24u,       25u,       26u,       27u,       28u,       29u,       30u,       31u,
    32u,       33u,       34u,       35u,       36u,       37u,       38u,       39u,
    40u,       41u,       42u,       43u,       44u,       45u,       46u,       47u,
    48u,       49u,       50u,       51u,       52u,       53u,       54u,       55u,
    56u,       57u,       58u,       59u,       60u,       61u,       62u,       63u,
    68u,       73u,       78u,       84u,       89u,       95u,       102u,      108u,
    116u,      123u,      132u,      141u,      150u,      160u,      171u,      182u,
    195u,      208u,      222u,      237u,      253u,      270u,      288u,      307u,
    328u,      350u,      373u,      399u,      425u,      454u,      484u,      517u,
    552u,      589u,      629u,      671u,      716u,      764u,      815u,      870u,
    929u,      991u,      1058u,     1129u,     1205u,     1286u,     1372u,     1465u,
    1563u,     1668u,     1781u,     1900u,     2028u,     2164u,     2310u,     2465u,
    2631u,     2808u,     2997u,     3199u,     3414u,     3643u,     3888u,     4150u,
    4429u,     4727u,     5044u,     5384u,     5746u,     6132u,     6544u,     6985u,
    7454u,     7956u,     8491u,     9062u,     9671u,     10321u,    11015u,    11756u,
    12547u,    13390u,    14291u,    15252u,    16278u,    17372u,    18541u,    19787u,
    21118u,    22538u,    24054u,    25672u,    27398u,    29241u,    31207u,    33306u,
    35545u,    37936u,    40487u,    43210u,    46115u,    49217u,    52526u,    56059u,
    59828u,    63852u,    68146u,    72729u,    77619u,    82839u,    88410u,    94356u,
    100701u,   107473u,   114700u,   122414u,   130646u,   139432u,   148809u,   158816u,
    169496u,   180894u,   193059u,   206042u,   219899u,   234687u,   250469u,   267313u,
    285289u,   304475u,   324950u,   346803u,   370125u,   395015u,   421580u,   449931u,
    480188u,   512480u,   546944u,   583725u,   622980u,   664875u,   709587u,   757306u,
    808234u,   862587u,   920595u,   982504u,   1048576u,  1119092u,  1194349u,  1274668u,
    1360388u,  1451873u,  1549510u,  1653712u,  1764923u,  1883612u,  2010283u,  2145472u,
    2289753u,  2443736u,  2608075u,  2783465u,  2970650u,  3170423u,  3383631u,  3611177u,
    3854024u,  4113203u,  4389812u,  4685022u,  5000085u,  5336335u,  5695198u,  6078194u,
    6486946u,  6923186u,  7388763u,  7885649u,  8415951u,  8981914u,  9585939u,  10230583u,
    10918578u, 11652841u, 12436482u, 13272822u, 14165405u, 15118014u, 16134684u, 0u,
};

extern "C" {

// Fails with -2 when the handle is null, its schema has no frequency field or the item is
// negative. The schema pointer itself is not tested, so a handle passed here must already have
// one.
ZYN_API int FwFreqWrite(Gsv* gsv, FwHandle* handle, int32_t item, uint32_t documents,
                        uint32_t instances) {
  if (handle == nullptr || handle->schema->freq_field < 0 || item < 0) return -2;
  // For 100 documents and 300 instances the codes are 70 and 87, stored as 70 * 256 + 87 = 18007.
  // FwFreqRead turns that into 98 and 297.
  const int32_t value = Code(documents) << 8 | Code(instances);
  return KDBF_write_integer(gsv, handle->database, handle->schema->freq_field, item, value) == 0
             ? 0
             : -2;
}

ZYN_API int FwFreqRead(Gsv* gsv, FwHandle* handle, int32_t item, uint32_t* documents,
                       uint32_t* instances) {
  // The outputs are zeroed before the first check, so a failed read leaves zeros and not the
  // caller's old values. Either pointer may be null when that count is not wanted.
  if (documents != nullptr) *documents = 0;
  if (instances != nullptr) *instances = 0;
  if (handle == nullptr || handle->schema->freq_field < 0 || item < 0) return -2;
  int32_t value = 0;
  if (KDBF_read_integer(gsv, handle->database, handle->schema->freq_field, item, &value) != 0)
    return -2;
  // Unsigned, so that the shifts and masks below work on plain bits; whatever stands above the low
  // 16 bits is ignored.
  const auto v = static_cast<uint32_t>(value);
  if (documents != nullptr) *documents = Value((v >> 8) & 0xFF);
  if (instances != nullptr) *instances = Value(v & 0xFF);
  return 0;
}

}  // extern "C"
