/* The document pipeline: gateways, filters, lexer stages, the pipeline builder, highlight terms,
 * summaries and features.
 *
 * This header holds the pipeline builder, its stage makers and the "Docformat" stage, the first
 * stage of a pipeline. Filters and filter drivers are in <zyn/filters.h>, the formatter and the
 * stream sinks in <zyn/tstrfmt.h>, the lexer stages in <zyn/lexstage.h>, gateways, document
 * lists over them and the "WrapLex" stage in <zyn/kgw.h>.
 *
 * Threads: the pipeline's state is the session's and is used under the public API's semaphore;
 * a pipeline belongs to one caller at a time. */
#ifndef ZYN_DOCPIPE_H
#define ZYN_DOCPIPE_H

#include <zyn/base.h>
#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

struct CSetCharMap;
struct DlstObj;

/* A stage maker of the builder: maker(state, out stage, argument) -> 0, or a failure with
 * *stage null (reported by the maker). */
typedef int (*DlstSrvMakerFn)(Gsv* gsv, Tstr** stage, uintptr_t argument);

/* The maker of the lexer stage the builder puts into a pipeline (null: the "LexSupervisor"
 * stage), and the maker of its first stage (null: the "Docformat" stage), with the argument
 * each is called with. 0, or -2 (reported) when the session's record cannot be made: nothing is
 * stored then. */
ZYN_API int DlstSrvHookSet(Gsv* gsv, DlstSrvMakerFn maker, uintptr_t argument);
ZYN_API int DlstSrvSrcHookSet(Gsv* gsv, DlstSrvMakerFn maker, uintptr_t argument);

/* ---- The Docformat stage. ---- */

/* The first stage of a document pipeline, "Docformat": at each Init it opens the document of the
 * init record (field_source, the document list; document_entry, the document) as its source.
 * - A "DOCFORMAT" field that opens as a token stream (field type 4 or 5) is the document.
 * - Otherwise the format is named by the "DOCFORMAT" text, or, without that field, by the root
 *   of the "_STYLE" path (its file name up to the first '.'); an empty "DOCFORMAT" names none.
 *   A format name is a relative name without ".." (else the document fails with
 *   DOCPIPE_E_FORMAT_NAME). Its definition is "<name>.dft" (".dft" added unless the name has an
 *   extension), looked up beside the style folder (the init record's style_dir, else the folder
 *   of "_STYLE") and then along the data path. A definition is read as data (TstrDftParse: no
 *   "system" member) unless it is the installation's own (the same path is found along the
 *   installation's configuration folders), whose commands run. The document is then read as
 *   the compound stream of the definition over the document's fields, initialised with a copy
 *   of the init record that names the list and entry holding the document (DlstEntResolve), the
 *   document's "DOC_FN" as filter_file when the record names none, and the style folder when
 *   the record names none.
 * - Without a format, or when its definition is not found, the "DOC" field is the document (in
 *   buffers when the init record's lexer_option is set, else in lines).
 * The definition is parsed once and kept while documents name the same file (paths compared
 * byte for byte). Without a document list the stage has no source: its Get gives the end. The
 * init tuple ("Compound", "AppData") is handed to the field streams it opens.
 * Codes: DOCPIPE_E_FORMAT_NAME (the name); DOCPIPE_E_FIELD_LONG (the field) for a "DOCFORMAT",
 * "_STYLE" or "DOC_FN" value of 258 bytes or more, which is refused, never cut; the compound
 * stream's and the lists' own. 0, or -2 with *stream null. */
ZYN_API int16_t TstrDocformatNew(Gsv* gsv, Tstr** stream);

/* How the last Init of a "Docformat" stage read its document: 0 the stream is no "Docformat"
 * stage; 1 its "DOC" field (*name "DOC"; also before the first Init); 2 the definition of the
 * format "auto"; 3 the definition of another format (*name the format's name, valid until the
 * next Init or the stage's end); 4 its "DOCFORMAT" field was the document (*name null). name
 * may be null. */
ZYN_API int TstrDocformatMode(Tstr* stream, const char** name);

/* ---- The pipeline builder. ---- */

/* The highlight options of an "HlStr" stage. */
typedef struct DocPipeHlOptions {
  const char* field;      /* the document field that holds the query, or null */
  void* query;            /* the query tree, or null */
  uint8_t whole_document; /* highlight over the whole document at once */
  const char* list_field; /* instance-list mode: the name of the field to emit, or null */
} DocPipeHlOptions;

/* The formatter's arguments (TstrFmtNew). */
typedef struct DocPipeFmtArgs {
  struct CSetCharMap* binding;
  HEAP* heap;
  int32_t max;
  const int32_t* live_limit;
  uint16_t flags;
} DocPipeFmtArgs;

/* What a pipeline is to hold. A stage slot the caller fills is used as it is (its source link is
 * set by the builder, except the source's own); an empty slot is made when its flag asks for it. */
typedef struct DocPipeRequest {
  Tstr* source; /* null: the session's source maker, else "Docformat" */
  Tstr* lexer;
  uint8_t make_lexer; /* the session's lexer maker, else "LexSupervisor" */
  Tstr* summary;
  uint8_t make_summarizer;       /* "Summarizer" */
  const void* summarizer_config; /* handed to the summarizer */
  uint8_t make_xml;              /* "XmlGen" (before the summarizer) */
  const void* xml_options;       /* handed to the XML writer */
  Tstr* highlight;
  void* hl_positions;          /* set: an "HlIdx" stage over this position list */
  uint8_t word_count_mode;     /* of either highlight stage */
  uint8_t make_hlstr;          /* "HlStr" (without a position list) */
  DocPipeHlOptions hl_options; /* for "HlStr" */
  Tstr* formatter;
  uint8_t make_formatter;
  DocPipeFmtArgs formatter_args;
} DocPipeRequest;

/* Makes the stages the request asks for and does not bring, in the order formatter, highlight
 * ("HlIdx" or "HlStr"), summary ("XmlGen" or "Summarizer"), lexer and source, links the present
 * ones from the head down to the source, and hands back the head. The highlight and XML stages
 * come from the highlighting package (DOCPIPE_E_NO_STAGE naming the stage while it is not there).
 * 0, or -2 with *head null: the stages made here are destroyed, the caller's are left alone. */
ZYN_API int DocPipeBuild(Gsv* gsv, Tstr** head, const DocPipeRequest* request);

/* Opens the field of a list entry as a token stream, drains it into a new temporary file and
 * hands back a "ToFile" stream naming that file (TstrToFileNew). 0, or -2 with *stream null. */
ZYN_API int DlstSrvFieldToFile(Gsv* gsv, Tstr** stream, struct DlstObj* list, uint32_t entry,
                               const char* field);

ZYN_END_DECLS

#endif
