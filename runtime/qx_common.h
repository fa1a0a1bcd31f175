//
// qx_common.h
//
// Base runtime library: status values, the wide-text switch, locale, time,
// the recursive lock, process and thread ids, narrow/wide conversion, sleep,
// the constraint-handler machinery of the string functions and the linked list.
//
// This layer calls only the C/C++ runtime and pthreads.
//

#ifndef QX_COMMON_H
#define QX_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <pthread.h>

// Marks a printf-style function so that every call's format is checked.
#define QX_FORMAT_PRINTF(format_index, first_arg_index) \
	__attribute__((format(printf, format_index, first_arg_index)))

//
// Status values
//

// A bit set that every runtime function returns; bit 0x1000 is always set.
typedef uint32_t _qx_result_type;

constexpr _qx_result_type QX_RESULT_BASE    = 0x1000; // always set
constexpr _qx_result_type QX_RESULT_RAN     = 0x0001; // the operation ran
constexpr _qx_result_type QX_RESULT_FAILED  = 0x0002; // the operation failed
constexpr _qx_result_type QX_RESULT_YES     = 0x0004; // the answer is yes
constexpr _qx_result_type QX_RESULT_NO      = 0x0008; // the answer is no
constexpr _qx_result_type QX_RESULT_FILTER  = 0x0010; // skipped by a filter

constexpr _qx_result_type QX_RESULT_OK      = 0x1001;
constexpr _qx_result_type QX_RESULT_ERROR   = 0x1002;
constexpr _qx_result_type QX_RESULT_TRUE    = 0x1005;
constexpr _qx_result_type QX_RESULT_FALSE   = 0x1009;
constexpr _qx_result_type QX_RESULT_SKIPPED = 0x1011;

// True when every bit of flags is set in value.
bool qx_check_flags(uint32_t value, uint32_t flags);

// The negation of qx_check_flags.
bool qx_check_nflags(uint32_t value, uint32_t flags);

//
// Wide-text switch and locale
//

// When set, console and log output go through wide-character streams.
extern bool qxg_is_unicode;

// Name of the locale that qx_set_locale installed; empty until then.
extern char qxg_locale[2048];

// QX_RESULT_TRUE when the wide-text switch is on, else QX_RESULT_FALSE.
_qx_result_type qx_get_is_unicode();

// With true: orients stdout wide and sets the switch to whether it is wide
// (QX_RESULT_TRUE) or stayed narrow (QX_RESULT_FALSE, switch off).
// With false: sets the switch without touching stdout; QX_RESULT_TRUE.
_qx_result_type qx_set_unicode(bool orient_stdout);

// Installs "English.utf8", "en_US.utf8" or "en_US" (the first that works) for
// all categories and stores the name asked for: QX_RESULT_TRUE; otherwise
// prints "Error of init of English UTF Encoding..." and returns QX_RESULT_FALSE.
_qx_result_type qx_set_locale();

// Copies the stored locale name into buffer; QX_RESULT_ERROR when none is
// stored or it does not fit.
_qx_result_type qx_get_locale(char* buffer, unsigned int size);

//
// Time
//

// A broken-down time.
struct _qx_time_type
{
	int32_t m_year;         // full calendar year
	int32_t m_month;        // 0 (January) to 11 (December)
	int32_t m_day_of_week;  // 0 (Sunday) to 6 (Saturday)
	int32_t m_day;          // 1 to 31
	int32_t m_hour;         // 0 to 23
	int32_t m_minute;       // 0 to 59
	int32_t m_second;       // 0 to 60
	int32_t m_millisecond;  // 0 to 999
};

// Fills time with the current UTC time; QX_RESULT_ERROR (time untouched)
// when the clock cannot be read.
_qx_result_type qx_get_system_time(_qx_time_type* time);

// Fills time with the current local time; as qx_get_system_time.
_qx_result_type qx_get_local_time(_qx_time_type* time);

// Reads the clock the two above read: seconds since the epoch and the
// millisecond within that second; QX_RESULT_ERROR (both untouched) when it
// cannot be read.
_qx_result_type qx_get_clock(int64_t* seconds, int32_t* millisecond);

// Breaks seconds since the epoch down in local time (UTC when local is
// false) as qx_get_local_time does, with millisecond as given;
// QX_RESULT_ERROR (time untouched) when the breakdown fails.
_qx_result_type qx_break_down_time(int64_t seconds, int32_t millisecond, bool local, _qx_time_type* time);

//
// Recursive lock
//

// The library's lock: a recursive POSIX mutex embedded in the record it guards.
typedef pthread_mutex_t qx_sync_type;

// Creates the recursive mutex; QX_RESULT_OK or QX_RESULT_ERROR.
_qx_result_type qx_sync_type_init(qx_sync_type* sync);

// Destroys the mutex; QX_RESULT_OK or QX_RESULT_ERROR.
_qx_result_type qx_sync_type_close(qx_sync_type* sync);

// Takes the mutex, waiting as long as needed; QX_RESULT_OK or QX_RESULT_ERROR.
_qx_result_type qx_sync_type_lock(qx_sync_type* sync);

// Takes the mutex without waiting: QX_RESULT_TRUE when taken, QX_RESULT_FALSE
// when another thread holds it, QX_RESULT_ERROR on any other failure.
_qx_result_type qx_sync_type_try_lock(qx_sync_type* sync);

// Releases the mutex once; QX_RESULT_OK or QX_RESULT_ERROR.
_qx_result_type qx_sync_type_unlock(qx_sync_type* sync);

//
// Process and thread ids
//

// The process id; read from the system once, and again in the child after
// each fork.
int qx_curr_process_id();

// The calling thread's pthread handle as a 64-bit value (printed with "%lld").
long long qx_curr_thread_id();

//
// Narrow/wide conversion (current locale)
//

// Converts the multibyte source into dest: at most count wide characters,
// never more than dest_size - 1, then a terminating zero. QX_RESULT_OK;
// QX_RESULT_ERROR with dest empty for an invalid sequence, a null argument
// or a dest_size of 0.
_qx_result_type qx_a2w_s(const char* source, size_t count, wchar_t* dest, size_t dest_size);

// Converts the wide source into dest: at most byte_limit bytes (never more
// than dest_size - 1, and never part of a character), then a terminating zero.
// state may be null (a fresh initial state is used). QX_RESULT_OK;
// QX_RESULT_ERROR with dest empty for a character that cannot be encoded,
// a null argument or a dest_size of 0.
_qx_result_type qx_w2a_s(const wchar_t* source, size_t byte_limit, char* dest, size_t dest_size,
	mbstate_t* state);

// Cuts text back to its last complete multibyte character when it ends inside
// one (a line cut at a byte limit); an invalid sequence elsewhere is left for
// the conversion to refuse. Returns the new length. A null text gives 0.
size_t qx_mb_trim_partial_a(char* text, size_t length);

//
// Sleep
//

// Sleeps the milliseconds; QX_RESULT_OK, or QX_RESULT_ERROR when interrupted.
_qx_result_type qx_sleep(unsigned int milliseconds);

//
// Constraint handlers of the bounds-checking functions
//

constexpr int QX_ERR_OK            = 0;
constexpr int QX_ERR_NULL_POINTER  = 400; // a required pointer is null
constexpr int QX_ERR_ZERO_LENGTH   = 401; // a length is 0
constexpr int QX_ERR_EXCEEDS_MAX   = 403; // a length is above its limit
constexpr int QX_ERR_OVERLAP       = 404; // source and destination overlap
constexpr int QX_ERR_NO_SPACE      = 406; // the destination is too small
constexpr int QX_ERR_UNTERMINATED  = 407; // the destination has no terminator

// A constraint handler: (message, pointer (always null), error number).
typedef void (*qx_constraint_handler_t)(const char* message, void* pointer, int error);

// Installs the string family's handler (null installs ignore_handler_s);
// returns the handler installed before (null if none was).
qx_constraint_handler_t set_str_constraint_handler_s(qx_constraint_handler_t handler);

// Calls the string family's handler; ignore_handler_s when none is installed.
void invoke_safe_str_constraint_handler(const char* message, void* pointer, int error);

// The string family's report once its destination was accepted: calls the
// handler with (message, null, error); the destination is not touched.
void handle_error(const char* message, int error);

// Prints "IGNORE CONSTRAINT HANDLER: (%u) %s" ("Null message" for a null
// message) through the console logger and returns.
void ignore_handler_s(const char* message, void* pointer, int error);

// Prints "ABORT CONSTRAINT HANDLER: (%u) %s" and ends the process with status 1.
void abort_handler_s(const char* message, void* pointer, int error);

//
// Linked list
//

constexpr uint64_t QX_LIST_SYNC      = 0x1; // every operation runs under the list's lock
constexpr uint64_t QX_LIST_CALLBACKS = 0x2; // the element callbacks are in force

// One node of the list: links and one user pointer.
struct _qx_list_node_type
{
	_qx_list_node_type* m_prev;
	_qx_list_node_type* m_next;
	void*               m_data;
};

struct _qx_list_type;

// An element callback: called on a node the list allocates or is about to free.
typedef bool (*qx_list_element_callback_t)(_qx_list_type* list, _qx_list_node_type* node);

// The list's last-error record.
struct _qx_list_last_error_type
{
	int32_t m_code;
	char    m_message[2048];
	wchar_t m_message_w[2048];
};

// A doubly linked list of caller-allocated nodes, with an optional recursive
// lock and optional element callbacks.
struct _qx_list_type
{
	uint64_t                   m_flags;
	qx_sync_type               m_sync;
	_qx_list_node_type*        m_head;
	_qx_list_node_type*        m_tail;
	qx_list_element_callback_t m_alloc_callback;
	qx_list_element_callback_t m_free_callback;
	_qx_list_last_error_type   m_last_error;
};

// Zeroes the list, stores flags, creates the lock (QX_LIST_SYNC) and the
// callbacks (QX_LIST_CALLBACKS, both required); QX_RESULT_ERROR otherwise.
_qx_result_type qx_list_init(_qx_list_type* list, uint64_t flags,
	qx_list_element_callback_t alloc_callback, qx_list_element_callback_t free_callback);

// Allocates a zeroed node into *node; QX_RESULT_ERROR when the allocation
// fails or the alloc callback refuses it (the node then stays in *node).
_qx_result_type qx_list_alloc_element(_qx_list_type* list, _qx_list_node_type** node);

// Frees *node and sets it to null; QX_RESULT_ERROR, freeing nothing, for a
// node still linked into the list or one the free callback refuses.
_qx_result_type qx_list_free_element(_qx_list_type* list, _qx_list_node_type** node);

// QX_RESULT_OK when the links are consistent in both directions.
_qx_result_type qx_list_check(_qx_list_type* list);

// Stores the head; QX_RESULT_ERROR when the list is empty.
_qx_result_type qx_list_get_head(_qx_list_type* list, _qx_list_node_type** node);

// Stores the tail; QX_RESULT_ERROR when the list is empty.
_qx_result_type qx_list_get_tail(_qx_list_type* list, _qx_list_node_type** node);

// Stores the index-th node from the head: QX_RESULT_TRUE; QX_RESULT_FALSE
// with *node null when there is none.
_qx_result_type qx_list_get_node_start(_qx_list_type* list, uint32_t index, _qx_list_node_type** node);

// Stores the index-th node from the tail; as qx_list_get_node_start.
_qx_result_type qx_list_get_node_end(_qx_list_type* list, uint32_t index, _qx_list_node_type** node);

// Counts the nodes into *count; QX_RESULT_OK.
_qx_result_type qx_list_get_nodes_number(_qx_list_type* list, uint32_t* count);

// Links node in front of reference (null: in front of the head).
// QX_RESULT_ERROR for a null node or one that is still linked.
_qx_result_type qx_list_insert_before(_qx_list_type* list, _qx_list_node_type* reference,
	_qx_list_node_type* node);

// Links node behind reference (null: behind the tail); as qx_list_insert_before.
_qx_result_type qx_list_insert_after(_qx_list_type* list, _qx_list_node_type* reference,
	_qx_list_node_type* node);

// Makes node the index-th from the head (index = count appends);
// QX_RESULT_FALSE when index is above the count.
_qx_result_type qx_list_insert_start(_qx_list_type* list, uint32_t index, _qx_list_node_type* node);

// Links node behind the index-th node from the tail (index = count: in front
// of the head); QX_RESULT_FALSE when index is above the count.
_qx_result_type qx_list_insert_end(_qx_list_type* list, uint32_t index, _qx_list_node_type* node);

// Unlinks node without freeing it; QX_RESULT_ERROR for a null node or one
// that is not linked into this list.
_qx_result_type qx_list_remove(_qx_list_type* list, _qx_list_node_type* node);

// Unlinks and frees the index-th node from the head; QX_RESULT_FALSE when
// there is none. With use_free_callback and callbacks in force a refusal
// gives QX_RESULT_ERROR and the node stays linked.
_qx_result_type qx_list_remove_node_start(_qx_list_type* list, uint32_t index, bool use_free_callback);

// As qx_list_remove_node_start, counted from the tail.
_qx_result_type qx_list_remove_node_end(_qx_list_type* list, uint32_t index, bool use_free_callback);

// Frees every node from the tail to the head; a refusal of the free callback
// stops the walk with QX_RESULT_ERROR, leaving the refused node and those in
// front of it linked.
_qx_result_type qx_list_remove_all(_qx_list_type* list, bool use_free_callback);

// Removes all nodes, destroys the lock and zeroes the record; when a node is
// refused, QX_RESULT_ERROR and the list stays open with its remaining nodes.
_qx_result_type qx_list_close(_qx_list_type* list, bool use_free_callback);

// Stores code, message (at most 2046 characters) and its wide form.
_qx_result_type qx_list_set_last_error_a(_qx_list_type* list, int32_t code, const char* message);

// Stores code, wide message (at most 2046 characters) and its multibyte form.
_qx_result_type qx_list_set_last_error_w(_qx_list_type* list, int32_t code, const wchar_t* message);

// Allocates a copy of the last-error record into *copy.
_qx_result_type qx_list_get_last_error(_qx_list_type* list, _qx_list_last_error_type** copy);

// Frees a copy and sets *copy to null; QX_RESULT_ERROR when it is null.
_qx_result_type qx_list_delete_last_error(_qx_list_last_error_type** copy);

// Sets the code to 0 and both messages to the empty text.
_qx_result_type qx_list_clear_last_error(_qx_list_type* list);

#endif // QX_COMMON_H
