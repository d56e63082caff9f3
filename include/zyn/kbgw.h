/* Knowledge-base gateways: the gateways (<zyn/kgw.h>) through which a knowledge base reaches its
 * topics, each serving one table "KB" whose keys are topic names and whose one field
 * "EXPANSION" holds a topic's definition as query text, or the byte 3, "0x" and a topic id in
 * hexadecimal for a topic of the session's own topic sets.
 *
 * This header holds what the knowledge-base gateways share: the record of the knowledge base a
 * gateway session serves, and the requests and results of the find and browse operations, which
 * cross the dispatch unconverted.
 *
 * The topic-set gateway KGW_STD_GATEWAY presents a topic directory (numbered topic-set files
 * "????????.std" and the subdirectory "sysind") as a knowledge base. Its update operation is a
 * command channel: one record whose key is "I" imports the outline (or topic-set file) named by
 * its first value into the directory, and "E" exports topics to the outline named by its first
 * value; the values travel in the place of the field names (the style file must not map them). A
 * value counts as set when it is given, not empty and not "0".
 *   "I": source; rebuild (also when the directory has no topic set yet); the reader's warnings
 *        for made references off; stamps renewed; precedence checks off.
 *   "E": outline; the topic to export (none: every topic); named topics once at the top.
 * Each command compiles a new revision under the directory's lock file (other processes wait),
 * renames it into place, reloads the directory and keeps the newest 25 revisions. */
#ifndef ZYN_KBGW_H
#define ZYN_KBGW_H

#include <zyn/base.h>
#include <zyn/kbgwrec.h>

/* The records (the location of a knowledge base, the find and browse requests and results)
 * are those of <zyn/kbgwrec.h>; the topic-set gateway reads no browse kind. */

#endif
