/* Clustering: documents grouped by the similarity of their feature vectors.
 *
 * A cluster analysis (ClstrAnl) loads the feature vectors of a set of documents through a
 * feature reader, weighs them (integer square roots of the weights; features found in a third or
 * more of the documents left out of similarities once there are 50 documents or more), chooses
 * an algorithm from the number of documents, the method and the quality level, and refines the
 * clusters by alternating assignment and centroid steps. The cluster result (ClstrRsl) lists
 * each cluster with its members, their similarities and its characteristic features, then the
 * documents assigned to no cluster (id -2) and the documents without features (id -1).
 *
 * Fixed point: similarities, sums, means and quality are unsigned 16.16 values (32-bit whole,
 * 16-bit fraction) kept in memory as one 64-bit count of 2^-16 units, so sums over any number of
 * documents are exact and a 16.16 division (whole / n, then ((whole mod n) x 65536 + fraction) /
 * n) is the one truncating division of the count by n. Reported values are whole x 10000 +
 * fraction x 10000 / 65536.
 *
 * Cluster ids are 16-bit and reported as signed: new clusters stop being made (a split does
 * nothing) once the next id would pass 32767, so no id ever reads as -1 or -2 or repeats.
 *
 * The random seeds of algorithm 3 come from the analysis' own generator, seeded and stepped as
 * MATH_srand and MATH_rand would be, so concurrent draws elsewhere change nothing.
 *
 * The Zyn* calls return a signed 16-bit status (<zyn/frame.h>); the other calls 0 or -2 unless
 * said. The calls are exported outside the API vector.
 *
 * Threads: an analysis belongs to one caller at a time; the API object's calls are serialised
 * by the API semaphore. */
#ifndef ZYN_CLUSTERING_H
#define ZYN_CLUSTERING_H

#include <zyn/base.h>
#include <zyn/features.h>
#include <zyn/frame.h>
#include <zyn/msgcodes.h>

ZYN_BEGIN_DECLS

struct Task;

/* ---- Fixed point ---- */

/* A 16.16 value as a count of 2^-16 units: whole = v >> 16, fraction = v & 0xFFFF. */
typedef uint64_t ClstrFix;
#define CLSTR_FIX_ONE ((ClstrFix)65536)
#define CLSTR_FIX_CLOSED ((ClstrFix)65535 << 16) /* a closed cell of the hierarchical start */

/* The value times 10000 as reported (whole x 10000 + fraction x 10000 / 65536), at most
 * 0xFFFFFFFF. */
ZYN_API uint32_t ClstrFixReport(ClstrFix value);
/* The 16.16 division of value by n (0 for n 0). */
ZYN_API ClstrFix ClstrFixDiv(ClstrFix value, uint64_t n);

/* ---- Messages and statuses ---- */

/* CLSTR_E_HIERARCHY (-27773): the hierarchical start's tables could not be made;
 * CLSTR_E_TOO_MANY, CLSTR_E_NO_FEATURES, CLSTR_E_FEATURELESS (-27774 to -27776): the warnings of
 * the load (<zyn/msgcodes.h>). */

/* ---- Documents, clusters, sets ---- */

/* A document of an analysis: its session key, its id (the caller's position when ids were
 * given, else its rank in key order) and its position in the document map (-1 without
 * features). A map entry's value is the address of its document. */
typedef struct ClstrDoc {
  uint32_t key;
  uint32_t id;
  int32_t position;
} ClstrDoc;

typedef struct ClstrAnl ClstrAnl;
typedef struct ClstrSet ClstrSet;

#define CLSTR_ORDER_NONE (-1)
#define CLSTR_ORDER_SIMILARITY 0
#define CLSTR_ORDER_ID 1

#define CLSTR_FORM_SPARSE 0
#define CLSTR_FORM_DENSE 1
#define CLSTR_DENSE_FROM 200 /* a centroid of this many non-zero features or more is dense */

typedef struct Clstr {
  struct Clstr* next;
  HEAP* heap;
  uint16_t id;
  /* The members: entries of the document map (borrowed: the map's count is set to 0 before it
   * goes). A member's best similarity is the set's best[position] of its document. */
  FvMap* members;
  FvVect* sparse; /* the centroid in sparse form, or null */
  FvDense* dense; /* the centroid in dense form, or null */
  uint8_t form;   /* CLSTR_FORM_* */
  ClstrSet* set;
  ClstrFix mean;       /* the members' mean similarity; their total right after an assignment */
  int8_t order;        /* CLSTR_ORDER_* */
  int64_t smallest_id; /* the smallest member id, -1 until computed */
} Clstr;

struct ClstrSet {
  HEAP* heap;
  ClstrAnl* analysis;
  Clstr* first; /* in creation order unless sorted */
  Clstr* last;
  ClstrFix* best; /* per document-map position: its best similarity */
  uint32_t best_capacity;
  ClstrFix quality;
  uint32_t count;
  uint32_t processed;
  FvMap* unassigned; /* borrowed entries of the document map */
  uint32_t next_id;  /* starts at 1 */
};

ZYN_API int ClstrNew(Gsv* gsv, HEAP* heap, Clstr** out, ClstrSet* set, uint16_t id);
ZYN_API int ClstrSetNew(Gsv* gsv, HEAP* heap, ClstrAnl* analysis, ClstrSet** out);
ZYN_API void ClstrSetAppend(ClstrSet* set, Clstr* cluster);
ZYN_API void ClstrSetRemove(ClstrSet* set, Clstr* cluster);
/* The cluster after current (null: the first). */
ZYN_API Clstr* ClstrSetNext(const ClstrSet* set, const Clstr* current);
ZYN_API void ClstrReset(Clstr* cluster);
ZYN_API void ClstrFree(Gsv* gsv, Clstr* cluster);
ZYN_API void ClstrSetFree(Gsv* gsv, ClstrSet* set);

/* ---- Algorithms ---- */

/* The hierarchical start over the map's documents; -27773 when its tables cannot be made, -2
 * on a failed similarity or a cancellation. */
ZYN_API int ClstrHierarchy(Gsv* gsv, ClstrAnl* analysis, FvMap* documents, uint32_t target,
                           uint32_t threshold_whole, uint16_t threshold_fraction, ClstrSet* set);
/* Seeds as map positions into *seeds (a block of the analysis heap; free it with HEAP_free on
 * ClstrAnlHeap) and their number; method 1 by spread, 2 the first k, 3 at random. */
ZYN_API int ClstrSeeds(Gsv* gsv, ClstrAnl* analysis, FvMap* documents, uint32_t k, int method,
                       uint32_t** seeds, uint32_t* count);
ZYN_API int ClstrFromSeeds(Gsv* gsv, ClstrSet* set, FvMap* documents, const uint32_t* seeds,
                           uint32_t count);
ZYN_API int ClstrAssign(Gsv* gsv, ClstrSet* set, FvMap* documents, uint32_t threshold_whole,
                        uint16_t threshold_fraction);
ZYN_API int ClstrCentroids(Gsv* gsv, ClstrSet* set);
ZYN_API int ClstrSplit(Gsv* gsv, ClstrSet* set, uint32_t threshold_whole,
                       uint16_t threshold_fraction, uint32_t clusters_wanted);
ZYN_API void ClstrDropEmpty(Gsv* gsv, ClstrSet* set);

typedef struct ClstrRefineParams {
  uint16_t splitting;
  uint16_t refinements_before_split;
  ClstrFix split_threshold;
  ClstrFix quality_threshold;
  ClstrFix assign_threshold;
  uint16_t clusters_wanted;
  uint16_t iteration_limit;
} ClstrRefineParams;

typedef struct ClstrRefine {
  HEAP* heap;
  FvMap* documents;
  ClstrSet* set;
  uint8_t step; /* 0 centroid step next, 1 assignment next */
  uint32_t iteration;
  ClstrFix* history; /* iteration_limit + 2 entries; entry 0 is 0 */
  uint16_t refinements;
  uint8_t converged;
  uint8_t done;
  ClstrRefineParams params;
} ClstrRefine;

ZYN_API int ClstrRefineNew(Gsv* gsv, ClstrRefine** out, FvMap* documents, ClstrSet* set,
                           const ClstrRefineParams* params);
ZYN_API int ClstrRefineStep(Gsv* gsv, ClstrRefine* state);
ZYN_API int ClstrRefineDone(const ClstrRefine* state);
ZYN_API void ClstrRefineFree(Gsv* gsv, ClstrRefine* state);

/* ---- Analysis ---- */

/* Reads a document's features into list: 0, or negative to fail the load. */
typedef int (*ClstrFeatureFn)(Gsv* gsv, void* argument, uint32_t key, FvFtrList* list);
/* Told of an event: 2 failed, 4 hierarchical step, 9 done, 12 iteration. */
typedef int (*ClstrProgressFn)(Gsv* gsv, void* argument, int event);

typedef struct ClstrSetup {
  const uint32_t* keys; /* ascending */
  const uint32_t* ids;  /* or null */
  uint32_t count;
  ClstrFeatureFn reader;
  void* reader_arg;
  ClstrProgressFn progress;
  void* progress_arg;
  uint32_t clusters_wanted; /* 0: the analysis chooses */
  uint32_t method;          /* 0 to 3 */
  uint32_t quality;         /* level 0 to 2 */
  uint32_t seed_count;      /* the count again: the seed of the generator */
} ClstrSetup;

/* The parameters chosen for a run (ClstrAnlParams). */
typedef struct ClstrParams {
  uint8_t algorithm; /* 4 hierarchical start, 1 seeds by spread, 3 random seeds */
  uint16_t small_set_limit;
  uint16_t iterations;
  uint16_t clusters_wanted;
  uint16_t initial_clusters;
  uint8_t splitting;
  ClstrFix split_threshold;
  uint16_t refinements_before_split;
  uint16_t iteration_share;
  uint16_t hierarchical_share;
  uint16_t share_divisor;
} ClstrParams;

#define CLSTR_MOST_DOCUMENTS 1000000u
#define CLSTR_MOST_CLUSTERS 10000u

typedef struct ClstrRsl ClstrRsl;

ZYN_API int ClstrAnlNew(Gsv* gsv, ClstrAnl** out, ClstrRsl** result, const ClstrSetup* setup);
ZYN_API int ClstrAnlRun(Gsv* gsv, ClstrAnl* analysis);
ZYN_API int ClstrAnlStart(Gsv* gsv, struct Task* parent, ClstrAnl* analysis);
ZYN_API void ClstrAnlFree(Gsv* gsv, ClstrAnl* analysis);
/* which: 0 clusters, 1 documents clustered, 2 quality x 10000, 3 status, 4 progress. */
ZYN_API uint32_t ClstrAnlValue(const ClstrAnl* analysis, int which);
ZYN_API int ClstrAnlReport(Gsv* gsv, ClstrAnl* analysis, int event);
ZYN_API void ClstrAnlRelease(Gsv* gsv, ClstrAnl* analysis);
/* The parameters the run uses for n documents (the setup's method, quality and clusters
 * wanted). */
ZYN_API void ClstrAnlParams(const ClstrSetup* setup, uint32_t n, ClstrParams* out);
/* Accessors of an analysis: its heap, result, cluster set and document map (null once
 * released), its overall mean, features in use and feature table; the task, or null. */
ZYN_API HEAP* ClstrAnlHeap(const ClstrAnl* analysis);
ZYN_API ClstrRsl* ClstrAnlResult(const ClstrAnl* analysis);
ZYN_API ClstrSet* ClstrAnlSet(const ClstrAnl* analysis);
ZYN_API FvMap* ClstrAnlDocuments(const ClstrAnl* analysis);
ZYN_API FvMap* ClstrAnlFeatureless(const ClstrAnl* analysis);
ZYN_API FvTab* ClstrAnlTable(const ClstrAnl* analysis);
ZYN_API FvDense* ClstrAnlInUse(const ClstrAnl* analysis);
ZYN_API FvDense* ClstrAnlMean(const ClstrAnl* analysis);
ZYN_API struct Task* ClstrAnlTask(const ClstrAnl* analysis);
/* Loads the documents' vectors (the first step of a run; done by ClstrAnlRun) and prepares the
 * weights, features in use and overall mean. 0 or a negative status. */
ZYN_API int ClstrAnlLoad(Gsv* gsv, ClstrAnl* analysis);

/* ---- Result ---- */

#define CLSTR_RSL_UNASSIGNED 2  /* documents assigned to no cluster (id -2) */
#define CLSTR_RSL_FEATURELESS 1 /* documents without features (id -1) */
#define CLSTR_MOST_FEATURES 100

typedef struct ClstrRslRec {
  uint32_t* values;       /* per member its id */
  uint32_t* similarities; /* per member, times 10000 */
  uint32_t count;
  FvFtrList* features; /* weights times 10000 */
  int32_t id;
  uint32_t mean; /* times 10000 */
  uint16_t flags;
  uint16_t constant; /* 1 */
} ClstrRslRec;

struct ClstrRsl {
  HEAP* heap;
  ClstrRslRec* records;
  uint16_t count;
  ClstrRslRec** order;
  uint32_t made;
};

ZYN_API int ClstrRslNew(Gsv* gsv, ClstrAnl* analysis);
ZYN_API int ClstrRslBuild(Gsv* gsv, ClstrAnl* analysis);
ZYN_API ClstrRslRec* ClstrRslFind(Gsv* gsv, ClstrRsl* result, int32_t id);
ZYN_API void ClstrRslClear(Gsv* gsv, ClstrRsl* result);
ZYN_API void ClstrRslFree(Gsv* gsv, ClstrRsl* result);
ZYN_API int ClstrFeatures(Gsv* gsv, Clstr* cluster, uint32_t limit, FvFtrList* list);

/* ---- The clustering API (object type 30) ---- */

/* The progress callback: called as callback(argument, record). */
typedef struct ZynClusteringProgress ZynClusteringProgress;
typedef int (*ZynClusteringProgressFn)(uintptr_t argument, ZynClusteringProgress* record);

typedef struct ZynClusteringNewArg {
  uint16_t size; /* sizeof(ZynClusteringNewArg) */
  uint16_t version;
  uint32_t value; /* handed back in info blocks and progress records */
  ZynSearch* search;
  uint32_t first;     /* the first result position (0-based) */
  uint32_t count;     /* positions taken; 0 all from the first */
  uint32_t key_count; /* used when no search is given */
  const uint32_t* keys;
  uint32_t clusters; /* wanted; 0 lets the analysis choose */
  uint32_t method;   /* 1, 2 or 3; any other value method 0 */
  uint32_t quality;  /* 1 level 2, 3 level 0, any other level 1 */
  uint32_t numbers;  /* ZYN_YES: document positions instead of key ranks */
  uint32_t reserved;
  uint32_t background; /* ZYN_YES: a background task when the session runs tasks */
  ZynClusteringProgressFn callback;
  uintptr_t callback_arg;
  uint16_t event_mask; /* 0 means 1 */
} ZynClusteringNewArg;

typedef struct ZynClusteringInfo ZynClusteringInfo;
/* The info callback (callback kind 10): callback(argument, block, status). */
typedef int (*ZynClusteringInfoFn)(uintptr_t argument, ZynClusteringInfo* block, int status);

typedef struct ZynClusteringInfoArg {
  uint16_t size; /* sizeof(ZynClusteringInfoArg) */
  uint16_t version;
  ZynClusteringInfoFn callback;
  uintptr_t callback_arg;
  uint32_t clusters;  /* ZYN_YES: the cluster records; else the counters only */
  int32_t cluster_id; /* the one cluster wanted, or 0 for all */
  uint16_t most_features;
  uint32_t most_documents;
} ZynClusteringInfoArg;

typedef struct ZynClusterRecord {
  uint16_t size; /* sizeof(ZynClusterRecord) */
  uint16_t version;
  int16_t id;     /* -2 documents assigned to no cluster, -1 documents without features */
  uint16_t flags; /* 1 assigned to no cluster, 2 without features */
  uint32_t documents;
  uint32_t mean; /* times 10000 */
  uint16_t feature_count;
  char** features; /* in the session's character map, most characteristic first */
  uint32_t value_count;
  uint32_t* values;       /* positions or key ranks */
  uint32_t* similarities; /* times 10000 */
} ZynClusterRecord;

struct ZynClusteringInfo {
  uint16_t size; /* sizeof(ZynClusteringInfo) */
  uint16_t version;
  HEAP* heap;
  ZynSession* session;
  ZynSearch* search;
  ZynClustering* clustering;
  uint32_t value;
  uint32_t clusters;
  uint32_t documents;
  uint16_t progress; /* tenths of a percent */
  uint32_t quality;  /* times 10000 */
  uint32_t record_count;
  ZynClusterRecord* records;
};

struct ZynClusteringProgress {
  uint16_t size; /* sizeof(ZynClusteringProgress) */
  uint16_t version;
  ZynSession* session;
  ZynSearch* search;
  ZynClustering* clustering;
  uint32_t value;
  int16_t status;
  uint16_t events;
  uint32_t clusters;
  uint32_t documents;
  uint32_t progress; /* percent */
  uint32_t quality;  /* times 10000 */
};

/* The event bits of an analysis event code (2 gives 1, 4 gives 4, 9 gives 10, 12 gives 12). */
ZYN_API uint16_t zynClusterEventBits(int code);

ZYN_API int16_t ZynClusteringNew(ZynSession* session, ZynClustering** out,
                                 const ZynClusteringNewArg* record);
ZYN_API int16_t ZynClusteringFree(ZynClustering* clustering);
ZYN_API int16_t ZynClusteringGetInfo(ZynClustering* clustering, const ZynClusteringInfoArg* record,
                                     ZynClusteringInfo** out);
ZYN_API int16_t ZynClusteringGetInfoFree(ZynClusteringInfo* info);

/* Gather the documents: keys sorted ascending into *keys, and ids[i] the given position of the
 * i-th smallest key (blocks of the session heap). */
ZYN_API int zynClusterDocsFromSearch(Gsv* gsv, ZynSearch* search, uint32_t first, uint32_t count,
                                     uint32_t** keys, uint32_t** ids, uint32_t* out_count);
ZYN_API int zynClusterDocsFromKeys(Gsv* gsv, const uint32_t* keys, uint32_t count,
                                   uint32_t** out_keys, uint32_t** ids, uint32_t* out_count);
ZYN_API int zynClusterFeatures(Gsv* gsv, void* clustering, uint32_t key, FvFtrList* list);
ZYN_API int zynClusterProgress(Gsv* gsv, void* clustering, int event);

ZYN_END_DECLS

#endif
