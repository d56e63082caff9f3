/* Variable templates: texts with "$" variables, the one substitution syntax of configuration
 * text, system directives, date patterns and command lines.
 *
 *   $$                  a "$" (with a dollar value: the variable "$", the dollar value)
 *   $name               a variable; the name runs over letters, digits and "-_$" (at most 63)
 *   $(format)name       the value's text formatted by format (one %s conversion at most)
 *   ${(format)name+N?text:default}
 *                       braced form; each part after the name is optional: +N adds N to the
 *                       value read as a number; ?text replaces a resolved value; :default
 *                       stands for an unresolved one
 *
 * A name is resolved from the variable table, then the provider, then (for "$") the dollar value,
 * then the preferences, then the environment.
 *
 * Command lines: callers that build a command pass the file the command writes to as the dollar
 * value. With a dollar value every substituted value (the table's, the provider's, the dollar
 * value, preferences and the environment) is escaped for the shell's quoting at the place it
 * lands in the template's own text: a bare value becomes one single-quoted word, a value inside
 * the template's single or double quotes is escaped for those quotes, and a value after the
 * template's backslash starts after a line continuation. So a value can never add a word, a
 * redirection or a second command, and arrives as the literal text it is. Where no escape can
 * hold a value (inside a backquoted command, a comment, or the lines after an unquoted "<<",
 * which a value could end), the expansion is refused. The template's own text, ?text and
 * :default are copied as written. Without a dollar value values are copied as they are.
 *
 * The expander keeps its state in the call: any number of threads may expand at once. The
 * variable table belongs to its caller; the values that its makers produce belong to the table
 * until SYSCALL_cleanup. */
#ifndef ZYN_TEMPLATE_H
#define ZYN_TEMPLATE_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

#define SYSCALL_NAME_MAX 63   /* characters of a variable name */
#define SYSCALL_FORMAT_MAX 63 /* characters of a $(format) */
#define SYSCALL_TEXT_MAX 255  /* characters of a ?text or :default */

/* A maker of a value: the result is a session-heap string (a text, or the name of a temporary
 * file), or null. */
typedef char* (*SyscallMakeFn)(Gsv* gsv, uintptr_t argument);

/* One entry of a variable table; a table ends with an entry whose name is null. An entry has a
 * fixed value, or a text maker, or a file maker; an entry with a maker starts with a null value,
 * which is filled on first use. */
typedef struct SyscallVar {
  const char* name;
  char* value;
  SyscallMakeFn make_text;
  SyscallMakeFn make_file; /* the value is the name of a temporary file, deleted on cleanup */
  uintptr_t argument;
} SyscallVar;

/* Writes the text of name at out (room bytes, NUL included); a negative result when it does not
 * know the name, 0 for plain text, a positive result for a file name to be exported. */
typedef int (*SyscallProviderFn)(Gsv* gsv, uintptr_t context, const char* name, char* out,
                                 int room);

/* Expands template into out (at most size - 1 bytes and a NUL). 0 when every variable was
 * resolved; 1 when some were not (they stay as "$" and the name); -2 when the output filled up
 * (an expansion that reaches size - 1 bytes; the text may be cut); UTL_E_SYSCALL_QUOTING when a
 * command line places a value where it cannot be quoted (the text is cut there and must not
 * run). A form that breaks off (a missing ")" or "}", a ?text without ":") ends the expansion
 * there. Reports nothing. */
ZYN_API int UTL_SYSCALL_construct(Gsv* gsv, const char* template_text, char* out, int size,
                                  const char* dollar_value, SyscallVar* table,
                                  SyscallProviderFn provider, uintptr_t context);
/* Copies text doubling every "$", so that expanding the result without a dollar value gives text
 * back; 0, or -2 when the output filled up (as for UTL_SYSCALL_construct). */
ZYN_API int UTL_SYSCALL_unconstruct(Gsv* gsv, const char* text, char* out, int size);
/* The value of the table entry of that name (compared ignoring case), or null. */
ZYN_API const char* SYSCALL_get_text(Gsv* gsv, SyscallVar* table, const char* name);
/* Frees every value made by a text maker, deletes the temporary file of every value made by a
 * file maker and frees its name; those values become null. */
ZYN_API int SYSCALL_cleanup(Gsv* gsv, SyscallVar* table);

ZYN_END_DECLS

#endif
