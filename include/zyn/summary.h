/* Summaries of the document pipeline: the "SentenceBoundaries" stage, the "Summarizer" stage with
 * its summary object (Sum), and the free-text lexer object "LexFtq" of the lexer stages.
 *
 * The "Summarizer" stage reads a whole document and makes its summary (chosen sentences or the
 * leading text) and its feature list (<zyn/features.h>). In field mode the document's tokens pass
 * through and, after the last, Field tokens named "ZYNFEATURES" and "ZYNSUMMARY" follow (the
 * index build stores them); otherwise only the summary comes out, as tokens.
 *
 * Settings of the stage (tuple keys of stream "Summarizer", names compared ignoring case):
 * FeatureType, NumFeatures, FeaturePrefs, FeatureStops, FeatureRep, FieldMode, SummaryType,
 * NumSentences, NumHLFeatures, MaxSentenceLength, MaxSummaryLength, SentenceFormat, MarkupLevel;
 * ("Summarizer", "Debug") keeps the defaults where a document database's stored configuration
 * would switch features or sentences off. A document database's stored configuration is read
 * from its fields "_FtrCfg" ("TF" [MaxFtrs n]) and "_SumCfg" ("XS", "LS" or "LB" [MaxBytes n]
 * [MaxSents n] [TruncSent n]) when the pipeline is initialised without a tokenizer kind (purpose
 * 0, the index build). Values beyond a 16-bit setting's width are clamped.
 *
 * The extra stop-word file of a document comes from "<style folder>/style.fxs" or from the
 * document's "_STYLE" field (the path of its collection's style file) with its extension replaced
 * by "fxs", beside that file; a "_STYLE" value with a ".." component names none. The default
 * stop words are the data file "zyn20.stp".
 *
 * Codes (class 2 unless said): SUM_E_NO_STOPS (the file name) and SUM_E_STOPS when the default
 * stop words cannot be loaded; SUM_E_NOMEM; SUM_E_CONFIG when a stage's Init fails; SUM_E_FIELD
 * when the field tokens cannot be made; the class 3 warnings SUM_W_SUMCFG_KEY, SUM_W_SUMCFG_TYPE,
 * SUM_W_FTRCFG_KEY and SUM_W_FTRCFG_TYPE (the word) for a stored configuration it cannot read.
 *
 * Threads: a stage or summary object belongs to one caller at a time. */
#ifndef ZYN_SUMMARY_H
#define ZYN_SUMMARY_H

#include <zyn/base.h>
#include <zyn/features.h>
#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

struct LexStd;

#define TOKEN_SENT_BOUNDARY 0x159 /* a confirmed sentence boundary ("SentenceBoundaries") */
#define TOKEN_SUM_LEADING 0x102   /* leading-text summary tokens (type 258) */

/* ---- The "SentenceBoundaries" stage. ----
 * Hands its source's tokens on and inserts a TOKEN_SENT_BOUNDARY token after each sentence end
 * (TOKEN_SENT) it confirms, after any closing quotes or brackets that follow: not after a
 * title (Mr.), an initial (J.), a small number (3.) or, unless a sentence-start word follows,
 * an abbreviation (Inc., U.S.). 0, or -2 with *stream null. */
ZYN_API int16_t TstrSntNew(Gsv* gsv, Tstr** stream);

/* ---- The "Summarizer" stage. ---- */

/* The settings record a caller may hand the stage (it replaces both default sets). */
typedef struct SumStageSettings {
  uint16_t feature_type;
  uint16_t num_features;
  uint16_t feature_prefs;
  uint16_t unused[3];
  uint32_t feature_rep; /* 0 text form, 1 binary form, 2 the feature list itself */
  uint16_t summary_type;
  uint8_t field_mode;
  uint8_t unused_byte;
  uint16_t num_sentences;
  uint16_t num_hl_features;
  uint16_t max_sentence_length;
  uint16_t max_summary_length;
  uint16_t sentence_format;
  uint16_t unused_last;
} SumStageSettings;

/* The stage, with settings (null: the built-in defaults). 0, or -2 with *stream null. */
ZYN_API int16_t TstrSumNew(Gsv* gsv, Tstr** stream, const void* settings);

/* ---- The summary object. ---- */

typedef struct Sum Sum;

typedef struct SumOptions {
  uint16_t feature_type;
  uint16_t feature_prefs; /* bit 0 phrase factor 150, bit 1 phrase-corrected counts, bit 2 lines */
  const char* feature_stops; /* an extra stop-word file, or null */
  uint16_t summary_type;     /* 0 none, 1 best sentences, 2 first sentences, 3 leading text */
  uint16_t max_summary_length;
  void* database;        /* the document database, or null */
  uint32_t capabilities; /* of the tokenizer (locTokCaps) */
} SumOptions;

typedef struct SumSettings {
  int32_t num_features;
  int32_t num_sentences;
  int32_t num_hl_features;
  int32_t max_sentence_length;
  int32_t max_summary_length;
  int32_t sentence_format;
  uint8_t markup_level;
} SumSettings;

/* One output token of a summary. */
typedef struct SumOutToken {
  uint16_t type;
  uint8_t flags; /* 0x40 a highlighted feature */
  char* text;
  int32_t length;
} SumOutToken;

typedef struct SumResult {
  FvFtrList* features; /* or null */
  SumOutToken* tokens;
  uint16_t count;
  void* store; /* the texts of the tokens */
} SumResult;

ZYN_API int SumNew(Gsv* gsv, Sum** out, const SumOptions* options);
ZYN_API int SumInit(Gsv* gsv, Sum* sum, const SumOptions* options);
/* Forgets the document: features, sentences and texts. */
ZYN_API void SumClear(Gsv* gsv, Sum* sum);
ZYN_API void SumFree(Gsv* gsv, Sum* sum);
/* One token of the document. 0 or -2. */
ZYN_API int SumToken(Gsv* gsv, Sum* sum, const ZynToken* token);
/* The summary and feature list of the document fed so far. 0 or -2 (result released). */
ZYN_API int SumBuild(Gsv* gsv, Sum* sum, const SumSettings* settings, SumResult* result);
ZYN_API void SumResultRelease(Gsv* gsv, SumResult* result);
/* Loads the session's default stop words (when wanted) and the named file's. 0 or -2. */
ZYN_API int SumStopLoad(Sum* sum, int default_wanted, const char* path);
/* 1 when the word is in the default or the named stop words, else 0. */
ZYN_API int SumIsStop(Sum* sum, const char* word);
/* 1 when the word is a number: no letter, no control character, at least one digit, "." or ",". */
ZYN_API int SumIsNumber(Sum* sum, const char* word);

/* ---- The free-text lexer object "LexFtq". ----
 * A lexer object (<zyn/lexer.h>) for the rule stage that splits free text into words
 * (TOKEN_WORD), punctuation (TOKEN_PUNCT) and white space (TOKEN_WHITE), keeping joined words
 * such as e-mail or R&D together; tokens of at most 1024 characters. */
ZYN_API int LexFtqNew(Gsv* gsv, struct LexStd** out);
ZYN_API int LexFtqReset(struct LexStd* object);
/* The next token: 0 with *type TOKEN_WORD, TOKEN_PUNCT, TOKEN_WHITE, or a signal of the
 * read function (256, -1) with no text; an error status of the read function is returned. */
ZYN_API int LexFtqNext(struct LexStd* object, int (*read)(Gsv* gsv, uintptr_t argument),
                       uintptr_t argument, char** text, int* type);
ZYN_API int LexFtqFree(struct LexStd* object);

ZYN_END_DECLS

#endif
