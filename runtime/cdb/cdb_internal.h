// Shared between the configuration-text sources: the package state, message reporting, type
// dispatch and the tree helpers the reader, parser and writer use. Nothing here is exported.
#ifndef ZYN_RUNTIME_CDB_CDB_INTERNAL_H
#define ZYN_RUNTIME_CDB_CDB_INTERNAL_H

#include <cstdint>

#include <zyn/cdb.h>
#include "runtime/gsv.h"

// Package state (gsv->cdb), on the session heap.
struct CdbPkg {
  CdbTypeOps types[CDB_TYPE_SLOTS];
  bool registered[CDB_TYPE_SLOTS];
  const char* const* userdefs;  // CDB_set_userdef's list (not copied)
  int userdef_count;
};

// Usage context of one usage listing: the enumerations numbered so far (from 1, in the order met).
struct CdbUsage {
  struct {
    uint16_t type;
    uintptr_t data;
  } enums[16];
  int enum_count;
  int indentation;
  OstrStream* out;
  bool show_hidden;
};

// The preference set (gsv->prefs), on the session heap.
struct PrefPkg {
  CDB* tree;
  CdbSchema schemas[8];  // registered schemas; an empty slot ends the list
  char fname[257];       // the preference file
  uint32_t date;         // its date when read or last written
  const char* file_tag;  // display name carried by the nodes read from that file
};

namespace zyn_cdb {

// Out of memory: the code configuration text shares with map building.
inline constexpr int kNoMemory = CSET_E_NOMEM_MAP;

// Reports code with its class from the package's message list; returns code.
int Report(Gsv* gsv, int code, ...);

// The locale whose rules compare keyword names (null: the default single-byte set).
KduLocale* Locale(Gsv* gsv);
bool SameName(Gsv* gsv, const char* a, const char* b);

// Registers the operations of a type number: 0, or the reported CDB_E_TYPE_NUMBER or
// CDB_E_TYPE_TWICE.
int RegisterType(Gsv* gsv, int number, const CdbTypeOps& ops);
// The operations of a type number (the built-in ones when the package state is missing), or
// null after reporting CDB_E_TYPE_NUMBER.
const CdbTypeOps* TypeOps(Gsv* gsv, int number);

// Converts one raw argument by its type into *value; 0 or the reported failure code.
int ParseArg(Gsv* gsv, CDB* tree, const CdbArgType* type, const char* raw, int length,
             intptr_t* value);
// Writes a text as a quoted, escaped string (the dump of a string value).
int PutQuoted(Gsv* gsv, const char* text, CdbPutFn put, uintptr_t context);

// A node for the reader and the command line: origin, file and line as given, not present.
CdbNode* NewNode(Gsv* gsv, CDB* tree, const char* name, uint32_t origin, const char* file,
                 uint32_t line);
// Gives node count further arguments whose raw texts are heap copies of texts[i] (lengths[i]
// bytes, or the text's length when lengths is null); false when out of memory.
bool SetRawArgs(Gsv* gsv, CDB* tree, CdbNode* node, int count, const char* const* texts,
                const uint16_t* lengths);
// A small block of the tree that is never given back one by one (nodes, their names, argument
// arrays and texts): carved from chunks of the tree's heap, zero-filled; null when out of memory.
void* TreeAlloc(Gsv* gsv, CDB* tree, size_t size);
// A TreeAlloc copy of length bytes and a NUL; null when out of memory.
char* CopyBytes(Gsv* gsv, CDB* tree, const char* bytes, size_t length);
// Links node at the head of the top level.
void LinkFirst(CDB* tree, CdbNode* node);

// Parses one node against one descriptor (the parser's step for a single node); 0 or -2.
int ParseNode(Gsv* gsv, CDB* tree, CdbNode* node, const CdbKwDesc* descriptor);

// Number (from 1) of an enumeration type in the usage context, adding it when new; 0 once 16 are
// listed.
int UsageEnumNumber(CdbUsage* usage, const CdbArgType* type);
// put for output streams: the context is the OstrStream.
int PutStream(Gsv* gsv, uintptr_t context, const char* text);

// The descriptor named name in schema (continuations followed), or null.
const CdbKwDesc* FindDescriptor(Gsv* gsv, CdbSchema schema, const char* name);

// Writes the usage of a schema into the tree's usage output.
int WriteUsage(Gsv* gsv, CDB* tree, CdbSchema schema);

}  // namespace zyn_cdb

#endif
