// The cluster analysis object and the helpers its files share.
#ifndef ZYN_KNOWLEDGE_CLUSTERING_CLSTR_INTERNAL_H
#define ZYN_KNOWLEDGE_CLUSTERING_CLSTR_INTERNAL_H

#include <atomic>
#include <random>

#include <zyn/clustering.h>
#include <zyn/task.h>

struct ClstrAnl {
  HEAP* heap;
  Gsv* gsv;
  Task* task;
  std::atomic<uint8_t> running;  // the task was made and has not ended
  ClstrRsl* result;
  uint8_t result_pending;
  uint16_t progress;  // 0 to 1000
  int16_t status;
  FvMap* documents;    // documents with features; entry values are ClstrDoc addresses
  FvMap* featureless;  // documents without features
  FvTab* table;
  uint32_t feature_count;
  FvDense* in_use;
  ClstrSet* set;
  ClstrParams params;
  FvOwner owner;
  FvDense* mean;
  ClstrDoc* docs;  // in ascending key order
  uint32_t count;  // at most CLSTR_MOST_DOCUMENTS
  uint8_t ids_given;
  FvDense* scratch[2];
  FvVect* sparse_scratch;  // fixed size, feature count entries
  ClstrSetup setup;
  uint8_t loaded;
  uint8_t freed;
  uint32_t last_clusters;
  uint32_t last_documents;
  uint32_t last_quality;
  uint8_t orphan;           // freed from its own task: the task frees it when it ends
  ClstrRsl* orphan_result;  // the result it then takes along
  std::mt19937 random;      // stepped as MATH_rand would step the process's generator
};

namespace clstr {

// A 16.16 value from a feature-vector fixed value and back.
inline ClstrFix FromFixed(const FvFixed& f) {
  return (static_cast<ClstrFix>(f.whole) << 16) | f.fraction;
}
inline ClstrFix Make(uint32_t whole, uint16_t fraction) {
  return (static_cast<ClstrFix>(whole) << 16) | fraction;
}

// The document of a map entry.
inline ClstrDoc* DocOf(const FvMapEnt* e) {
  return reinterpret_cast<ClstrDoc*>(e->value);
}

// The similarity of a document to another document or to a centroid, over the features in use.
int SimDoc(Gsv* gsv, ClstrAnl* anl, FvVect* a, FvVect* b, ClstrFix* out);
int SimCentroid(Gsv* gsv, ClstrAnl* anl, FvVect* doc, Clstr* c, ClstrFix* out);

// Yields to the scheduler: -2 when the running task was cancelled.
int Yield(Gsv* gsv);

// Empties a map of borrowed entries and frees it.
void BorrowedMapFree(FvMap* map);

// Centroid of a cluster from a dense mean (sparse below CLSTR_DENSE_FROM non-zero features).
int CentroidFromMean(Gsv* gsv, Clstr* c, const FvDense* mean);

}  // namespace clstr

// Frees the analysis as ClstrAnlFree does, unless the call comes from the analysis' own task:
// then the readers are taken away, the task is cancelled, and it frees the analysis and the
// result when it ends (true).
bool ClstrAnlDetach(Gsv* gsv, ClstrAnl* analysis, ClstrRsl* result);

#endif
