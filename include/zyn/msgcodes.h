/* Message classes and message codes.
 *
 * Every code the system reports or returns as a message code has a name here, made from one row
 * of the message table (<zyn/messages.def>). Code uses the names; the numbers are the table's.
 * The classes say how a message is handled: 1 to 4 are failures, warnings and information the
 * standard handler prints with a layout and keeps on the message stack (1 to 3), 7 is debug
 * output, and 5, 6, 8 and 9 are further information and trace lines printed as plain text. A
 * class is enabled when bit (class AND 31) of the session's class mask is set. */
#ifndef ZYN_MSGCODES_H
#define ZYN_MSGCODES_H

#define MCLASS_FATAL 1
#define MCLASS_ERROR 2
#define MCLASS_WARNING 3
#define MCLASS_INFO 4
#define MCLASS_NOTICE 5 /* further information, printed as plain text */
#define MCLASS_TRACE 6
#define MCLASS_DEBUG 7
#define MCLASS_TRACE_8 8
#define MCLASS_TRACE_9 9

/* Class masks (MsgClassPushMask): the bit of a class, and the mask a session starts with. */
#define MCLASS_BIT(cls) (1 << ((cls)&31))
#define MCLASS_MASK_START 31 /* classes 0 to 4 */

/* The message codes, one per row of the table. */
enum ZynMessageCode {
#define ZYN_MSG(name, cls, code, text) name = (code),
#include <zyn/messages.def>
#undef ZYN_MSG
};

#endif
