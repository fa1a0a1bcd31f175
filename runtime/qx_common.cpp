//
// qx_common.cpp
//
// Status values, wide-text switch, locale, time, lock, ids, conversions,
// sleep, the string family's constraint handlers and the linked list.
//

#include "qx_common.h"
#include "qx_logc.h"
#include "qx_string_a.h"
#include "qx_string_w.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

//
// Status values
//

bool qx_check_flags(uint32_t value, uint32_t flags)
{
	// True only when every bit of flags is also set in value: value 0x5 with flags 0x4 gives true,
	// with flags 0x6 false; flags 0 gives true for any value.
	return (value & flags) == flags;
}

// True when at least one bit of flags is missing from value; callers use it with QX_RESULT_ERROR
// to ask "did not fail".
bool qx_check_nflags(uint32_t value, uint32_t flags)
{
	return !qx_check_flags(value, flags);
}

//
// Wide-text switch and locale
//

bool qxg_is_unicode = false;
// Name of the locale qx_set_locale managed to set; it stays empty until then, and qx_get_locale
// reports that empty state as an error.
char qxg_locale[2048] = {0};

_qx_result_type qx_get_is_unicode()
{
	return qxg_is_unicode ? QX_RESULT_TRUE : QX_RESULT_FALSE;
}

// With false only the switch is set and stdout is left as it is; with true, fwide asks stdout to
// become wide-oriented and the switch follows the answer, so a stream already made narrow by
// earlier output leaves the switch false.
_qx_result_type qx_set_unicode(bool orient_stdout)
{
	if (!orient_stdout)
	{
		qxg_is_unicode = true;
		return QX_RESULT_TRUE;
	}
	qxg_is_unicode = fwide(stdout, 1) > 0;
	return qxg_is_unicode ? QX_RESULT_TRUE : QX_RESULT_FALSE;
}

_qx_result_type qx_set_locale()
{
	// Tried in this order; the first name setlocale accepts is recorded and the rest are not
	// tried.
	static const char* const candidates[] = {"English.utf8", "en_US.utf8", "en_US"};
	for (const char* name : candidates)
	{
		if (setlocale(LC_ALL, name) == nullptr)
			continue;
		// setlocale has already taken effect here, so a failing copy reports FALSE while the
		// process runs in the new locale with qxg_locale left unrecorded.
		if (qx_strncpy_s_a(qxg_locale, sizeof(qxg_locale), name, sizeof(qxg_locale) - 1) != QX_ERR_OK)
			return QX_RESULT_FALSE;
		return QX_RESULT_TRUE;
	}
	// The failure message is written in the orientation the switch names, since a wide-oriented
	// stdout does not take narrow output.
	if (qxg_is_unicode)
		fputws(L"Error of init of English UTF Encoding...", stdout);
	else
		fputs("Error of init of English UTF Encoding...", stdout);
	return QX_RESULT_FALSE;
}

_qx_result_type qx_get_locale(char* buffer, unsigned int size)
{
	// Returns OK rather than TRUE on success, and ERROR both when no locale was recorded and when
	// the copy does not fit the caller's buffer.
	if (qxg_locale[0] == '\0')
		return QX_RESULT_ERROR;
	if (qx_strncpy_s_a(buffer, size, qxg_locale, sizeof(qxg_locale) - 1) != QX_ERR_OK)
		return QX_RESULT_ERROR;
	return QX_RESULT_OK;
}

//
// Time
//

namespace
{
	// Reads the clock once and breaks it down in UTC or local time.
	_qx_result_type get_time(_qx_time_type* time, bool local)
	{
		if (time == nullptr)
			return QX_RESULT_ERROR;
		int64_t seconds = 0;
		int32_t millisecond = 0;
		// Tests the error bit of the result, so any result carrying it stops here before the
		// breakdown.
		if (qx_check_flags(qx_get_clock(&seconds, &millisecond), QX_RESULT_ERROR))
			return QX_RESULT_ERROR;
		return qx_break_down_time(seconds, millisecond, local, time);
	}
}

// Seconds since the epoch and the millisecond within it, truncated from microseconds: tv_usec
// 123999 gives 123.
_qx_result_type qx_get_clock(int64_t* seconds, int32_t* millisecond)
{
	if (seconds == nullptr || millisecond == nullptr)
		return QX_RESULT_ERROR;
	struct timeval now;
	if (gettimeofday(&now, nullptr) != 0)
		return QX_RESULT_ERROR;
	*seconds = static_cast<int64_t>(now.tv_sec);
	*millisecond = static_cast<int32_t>(now.tv_usec / 1000);
	return QX_RESULT_OK;
}

_qx_result_type qx_break_down_time(int64_t seconds, int32_t millisecond, bool local, _qx_time_type* time)
{
	if (time == nullptr)
		return QX_RESULT_ERROR;
	struct tm parts;
	const time_t value = static_cast<time_t>(seconds);
	// The reentrant forms fill the caller's struct; they give nullptr when the seconds cannot be
	// represented as a broken-down time.
	if ((local ? localtime_r(&value, &parts) : gmtime_r(&value, &parts)) == nullptr)
		return QX_RESULT_ERROR;
	// tm_year counts from 1900, so the full year is stored; the month stays 0-based and the day of
	// week counts from Sunday as 0, while the day of month is 1-based.
	time->m_year = parts.tm_year + 1900;
	time->m_month = parts.tm_mon;
	time->m_day_of_week = parts.tm_wday;
	time->m_day = parts.tm_mday;
	time->m_hour = parts.tm_hour;
	time->m_minute = parts.tm_min;
	time->m_second = parts.tm_sec;
	time->m_millisecond = millisecond;
	return QX_RESULT_OK;
}

_qx_result_type qx_get_system_time(_qx_time_type* time)
{
	return get_time(time, false);
}

_qx_result_type qx_get_local_time(_qx_time_type* time)
{
	return get_time(time, true);
}

//
// Recursive lock
//

_qx_result_type qx_sync_type_init(qx_sync_type* sync)
{
	if (sync == nullptr)
		return QX_RESULT_ERROR;
	pthread_mutexattr_t attributes;
	if (pthread_mutexattr_init(&attributes) != 0)
		return QX_RESULT_ERROR;
	_qx_result_type result = QX_RESULT_OK;
	// Recursive, so the thread holding the lock may lock it again; each lock then needs its own
	// unlock. The attribute object is destroyed on every path, as an initialised mutex does not
	// depend on it.
	if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) != 0 ||
		pthread_mutex_init(sync, &attributes) != 0)
		result = QX_RESULT_ERROR;
	pthread_mutexattr_destroy(&attributes);
	return result;
}

_qx_result_type qx_sync_type_close(qx_sync_type* sync)
{
	if (sync == nullptr || pthread_mutex_destroy(sync) != 0)
		return QX_RESULT_ERROR;
	return QX_RESULT_OK;
}

_qx_result_type qx_sync_type_lock(qx_sync_type* sync)
{
	if (sync == nullptr || pthread_mutex_lock(sync) != 0)
		return QX_RESULT_ERROR;
	return QX_RESULT_OK;
}

_qx_result_type qx_sync_type_try_lock(qx_sync_type* sync)
{
	if (sync == nullptr)
		return QX_RESULT_ERROR;
	// TRUE when the lock was taken (also by its owner again, being recursive), FALSE when another
	// thread holds it, ERROR on any other failure.
	int rc = pthread_mutex_trylock(sync);
	if (rc == 0)
		return QX_RESULT_TRUE;
	if (rc == EBUSY)
		return QX_RESULT_FALSE;
	return QX_RESULT_ERROR;
}

_qx_result_type qx_sync_type_unlock(qx_sync_type* sync)
{
	if (sync == nullptr || pthread_mutex_unlock(sync) != 0)
		return QX_RESULT_ERROR;
	return QX_RESULT_OK;
}

//
// Process and thread ids
//

namespace
{
	// The process id, read once: a log line carries it, and getpid is a
	// system call. The child of a fork reads its own before fork returns.
	std::atomic<int> qxg_process_id{0};

	void read_process_id()
	{
		// Relaxed ordering is enough: the value is a single int that no other data depends on.
		qxg_process_id.store(static_cast<int>(getpid()), std::memory_order_relaxed);
	}

	bool start_process_id()
	{
		read_process_id();
		return pthread_atfork(nullptr, nullptr, read_process_id) == 0;
	}
}

int qx_curr_process_id()
{
	// Initialised once, in a thread-safe way, on first use; when the fork handler cannot be
	// registered the cached value could go stale in a child, so each call asks getpid instead.
	static const bool kept = start_process_id();
	if (!kept)
		return static_cast<int>(getpid());
	return qxg_process_id.load(std::memory_order_relaxed);
}

long long qx_curr_thread_id()
{
	// The pthread_t of the calling thread converted to a number, not the kernel's thread id.
	return static_cast<long long>(pthread_self());
}

//
// Narrow/wide conversion
//

_qx_result_type qx_a2w_s(const char* source, size_t count, wchar_t* dest, size_t dest_size)
{
	// dest_size counts wide characters; dest is emptied first, so every failure after this point
	// leaves an empty string.
	if (dest == nullptr || dest_size == 0)
		return QX_RESULT_ERROR;
	dest[0] = L'\0';
	if (source == nullptr)
		return QX_RESULT_ERROR;
	// count caps the wide characters written, and one slot is kept for the terminator: dest_size 8
	// with count 100 gives 7.
	size_t limit = count < dest_size - 1 ? count : dest_size - 1;
	mbstate_t state;
	memset(&state, 0, sizeof(state));
	const char* cursor = source;
	// mbsrtowcs stops at the source's terminator or after limit characters and then writes no
	// terminator, which is why one is always put at dest[written]; -1 means an invalid sequence.
	size_t written = mbsrtowcs(dest, &cursor, limit, &state);
	if (written == static_cast<size_t>(-1))
	{
		dest[0] = L'\0';
		return QX_RESULT_ERROR;
	}
	dest[written] = L'\0';
	return QX_RESULT_OK;
}

_qx_result_type qx_w2a_s(const wchar_t* source, size_t byte_limit, char* dest, size_t dest_size,
	mbstate_t* state)
{
	if (dest == nullptr || dest_size == 0)
		return QX_RESULT_ERROR;
	dest[0] = '\0';
	if (source == nullptr)
		return QX_RESULT_ERROR;
	// byte_limit caps bytes; wcsrtombs never writes part of a character, so a character that would
	// pass the limit is left out whole. A caller's state carries the shift state across calls;
	// without one a zeroed state is used.
	size_t limit = byte_limit < dest_size - 1 ? byte_limit : dest_size - 1;
	mbstate_t fresh;
	memset(&fresh, 0, sizeof(fresh));
	const wchar_t* cursor = source;
	size_t written = wcsrtombs(dest, &cursor, limit, state != nullptr ? state : &fresh);
	if (written == static_cast<size_t>(-1))
	{
		dest[0] = '\0';
		return QX_RESULT_ERROR;
	}
	dest[written] = '\0';
	return QX_RESULT_OK;
}

// Walks whole characters with mbrlen so that a text cut by a byte limit loses its trailing
// incomplete character: a two-byte character cut after its first byte at offset 2 makes text[2]
// the terminator and the result 2.
size_t qx_mb_trim_partial_a(char* text, size_t length)
{
	if (text == nullptr)
		return 0;
	mbstate_t state;
	memset(&state, 0, sizeof(state));
	size_t position = 0;
	while (position < length)
	{
		size_t step = mbrlen(text + position, length - position, &state);
		if (step == static_cast<size_t>(-2))
		{
			// The text ends inside a character: drop its first bytes.
			text[position] = '\0';
			return position;
		}
		// An invalid sequence or an embedded null ends the walk without trimming, and the full
		// length is returned.
		if (step == static_cast<size_t>(-1) || step == 0)
			break;
		position += step;
	}
	return length;
}

//
// Sleep
//

_qx_result_type qx_sleep(unsigned int milliseconds)
{
	struct timespec duration;
	// 2500 milliseconds become 2 seconds and 500000000 nanoseconds; a signal that interrupts
	// nanosleep gives ERROR and the rest is not slept.
	duration.tv_sec = milliseconds / 1000;
	duration.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
	if (nanosleep(&duration, nullptr) != 0)
		return QX_RESULT_ERROR;
	return QX_RESULT_OK;
}

//
// Constraint handlers of the string family
//

namespace
{
	// Null until a handler is set; invoke_safe_str_constraint_handler then falls back to the
	// ignore handler.
	qx_constraint_handler_t str_handler = nullptr;

	// Prints the handler line "<title> CONSTRAINT HANDLER: (%u) %s".
	void print_handler_line(const char* title, const char* message, int error)
	{
		// The error is printed as unsigned, so a negative code shows as its unsigned value; a null
		// message prints as "Null message".
		qx_logc_printf_a("%s CONSTRAINT HANDLER: (%u) %s", title, static_cast<unsigned>(error),
			message != nullptr ? message : "Null message");
	}
}

qx_constraint_handler_t set_str_constraint_handler_s(qx_constraint_handler_t handler)
{
	// A null handler installs ignore_handler_s instead of clearing; the first call returns nullptr
	// when none was set before.
	qx_constraint_handler_t previous = str_handler;
	str_handler = handler != nullptr ? handler : ignore_handler_s;
	return previous;
}

void invoke_safe_str_constraint_handler(const char* message, void* pointer, int error)
{
	if (str_handler != nullptr)
		str_handler(message, pointer, error);
	else
		ignore_handler_s(message, pointer, error);
}

void handle_error(const char* message, int error)
{
	// Passes no pointer to the handler.
	invoke_safe_str_constraint_handler(message, nullptr, error);
}

void ignore_handler_s(const char* message, void* /*pointer*/, int error)
{
	print_handler_line("IGNORE", message, error);
}

void abort_handler_s(const char* message, void* /*pointer*/, int error)
{
	print_handler_line("ABORT", message, error);
	// Ends the process with status 1 after printing, so the caller of the string function does not
	// get control back.
	exit(1);
}

//
// Linked list
//

namespace
{
	bool list_is_synced(const _qx_list_type* list)
	{
		return (list->m_flags & QX_LIST_SYNC) != 0;
	}

	bool list_has_callbacks(const _qx_list_type* list)
	{
		return (list->m_flags & QX_LIST_CALLBACKS) != 0;
	}

	// Holds the list's lock for one operation when the list is synchronised.
	class ListGuard
	{
	public:
		// Only lists made with QX_LIST_SYNC take the lock; for the others ok() is always true and
		// finish passes the result through.
		explicit ListGuard(_qx_list_type* list):
			_list(list),
			_locked(false),
			_failed(false)
		{
			if (list_is_synced(_list))
			{
				// Locked when the lock call's result lacks the error bit.
				_locked = qx_check_nflags(qx_sync_type_lock(&_list->m_sync), QX_RESULT_ERROR);
				_failed = !_locked;
			}
		}

		~ListGuard()
		{
			release();
		}

		// Releases the lock now; the guard's destructor then does nothing.
		void release()
		{
			if (_locked)
			{
				// Cleared before unlocking so that finish followed by the destructor unlocks only
				// once, keeping the recursive lock's count balanced.
				_locked = false;
				if (qx_check_flags(qx_sync_type_unlock(&_list->m_sync), QX_RESULT_ERROR))
					_failed = true;
			}
		}

		// False when the lock could not be taken.
		bool ok() const
		{
			return !_failed;
		}

		// The result with the failure bit added when locking or unlocking failed.
		_qx_result_type finish(_qx_result_type result)
		{
			release();
			// Adds the error bit to whatever result is given: OK with a failed unlock becomes
			// OK|ERROR, which qx_check_flags(..., QX_RESULT_ERROR) then reports as failed.
			return _failed ? (result | QX_RESULT_ERROR) : result;
		}

	private:
		_qx_list_type* _list;
		bool _locked;
		bool _failed;
	};

	_qx_list_node_type* node_from_start(_qx_list_type* list, uint32_t index)
	{
		// Index 0 is the head; an index at or past the count walks off the list and gives nullptr.
		_qx_list_node_type* node = list->m_head;
		while (node != nullptr && index > 0)
		{
			node = node->m_next;
			--index;
		}
		return node;
	}

	_qx_list_node_type* node_from_end(_qx_list_type* list, uint32_t index)
	{
		// Same as node_from_start but counted from the tail, index 0 being the tail.
		_qx_list_node_type* node = list->m_tail;
		while (node != nullptr && index > 0)
		{
			node = node->m_prev;
			--index;
		}
		return node;
	}

	uint32_t count_nodes(const _qx_list_type* list)
	{
		uint32_t count = 0;
		// Walks the whole list each time, so each call costs one pass over its nodes.
		for (const _qx_list_node_type* node = list->m_head; node != nullptr; node = node->m_next)
			++count;
		return count;
	}

	// True when node is linked into list as its links say.
	bool node_is_linked(const _qx_list_type* list, const _qx_list_node_type* node)
	{
		// Checks the node against its neighbours and the list's ends, not by walking the list: a
		// node with no previous node must be the head, one with no next node must be the tail.
		if (node->m_prev == nullptr ? list->m_head != node : node->m_prev->m_next != node)
			return false;
		if (node->m_next == nullptr ? list->m_tail != node : node->m_next->m_prev != node)
			return false;
		return true;
	}

	// True when node may be linked in: it has no neighbours and is no end of list.
	bool node_is_free(const _qx_list_type* list, const _qx_list_node_type* node)
	{
		// The only node of a list also has null links, but is head and tail, so the end checks
		// tell it apart from a free node.
		return node->m_prev == nullptr && node->m_next == nullptr &&
			list->m_head != node && list->m_tail != node;
	}

	void link_before(_qx_list_type* list, _qx_list_node_type* reference, _qx_list_node_type* node)
	{
		// A null reference means the head, so the node is put first; into an empty list it becomes
		// head and tail with its links left null.
		if (reference == nullptr)
			reference = list->m_head;
		if (reference == nullptr)
		{
			list->m_head = list->m_tail = node;
			return;
		}
		node->m_next = reference;
		node->m_prev = reference->m_prev;
		if (reference->m_prev != nullptr)
			reference->m_prev->m_next = node;
		else
			list->m_head = node;
		reference->m_prev = node;
	}

	void link_after(_qx_list_type* list, _qx_list_node_type* reference, _qx_list_node_type* node)
	{
		// A null reference means the tail, so the node is appended; into an empty list it becomes
		// head and tail.
		if (reference == nullptr)
			reference = list->m_tail;
		if (reference == nullptr)
		{
			list->m_head = list->m_tail = node;
			return;
		}
		node->m_prev = reference;
		node->m_next = reference->m_next;
		if (reference->m_next != nullptr)
			reference->m_next->m_prev = node;
		else
			list->m_tail = node;
		reference->m_next = node;
	}

	void unlink(_qx_list_type* list, _qx_list_node_type* node)
	{
		if (node->m_prev != nullptr)
			node->m_prev->m_next = node->m_next;
		else
			list->m_head = node->m_next;
		if (node->m_next != nullptr)
			node->m_next->m_prev = node->m_prev;
		else
			list->m_tail = node->m_prev;
		// The links are reset so that node_is_free holds afterwards and the node may be inserted
		// again or freed with qx_list_free_element.
		node->m_prev = nullptr;
		node->m_next = nullptr;
	}

	// False when the free callback is to be asked and refuses node.
	bool free_allowed(_qx_list_type* list, _qx_list_node_type* node, bool use_free_callback)
	{
		if (!use_free_callback || !list_has_callbacks(list))
			return true;
		// The callback decides whether the node may go; it is asked before anything is unlinked.
		return list->m_free_callback(list, node);
	}

	// Unlinks and frees node unless the free callback refuses it (then it stays linked).
	_qx_result_type remove_and_free(_qx_list_type* list, _qx_list_node_type* node, bool use_free_callback)
	{
		// Asking first means a refusal leaves the list exactly as it was.
		if (!free_allowed(list, node, use_free_callback))
			return QX_RESULT_ERROR;
		unlink(list, node);
		free(node);
		return QX_RESULT_OK;
	}

	_qx_result_type remove_all(_qx_list_type* list, bool use_free_callback)
	{
		// Removes from the tail; on the first refusal it stops, so that node and all before it
		// stay linked while those after it are already freed.
		while (list->m_tail != nullptr)
		{
			if (qx_check_flags(remove_and_free(list, list->m_tail, use_free_callback), QX_RESULT_ERROR))
				return QX_RESULT_ERROR;
		}
		return QX_RESULT_OK;
	}
}

_qx_result_type qx_list_init(_qx_list_type* list, uint64_t flags,
	qx_list_element_callback_t alloc_callback, qx_list_element_callback_t free_callback)
{
	if (list == nullptr)
		return QX_RESULT_ERROR;
	// The callback flag needs both callbacks; with it unset any callbacks given are ignored.
	if ((flags & QX_LIST_CALLBACKS) != 0 && (alloc_callback == nullptr || free_callback == nullptr))
		return QX_RESULT_ERROR;
	// Zeroing leaves head and tail null, an empty list; on a failed lock init the list is zeroed
	// again so no flag claims a lock that does not exist.
	memset(list, 0, sizeof(*list));
	list->m_flags = flags;
	if ((flags & QX_LIST_SYNC) != 0 && qx_check_flags(qx_sync_type_init(&list->m_sync), QX_RESULT_ERROR))
	{
		memset(list, 0, sizeof(*list));
		return QX_RESULT_ERROR;
	}
	if ((flags & QX_LIST_CALLBACKS) != 0)
	{
		list->m_alloc_callback = alloc_callback;
		list->m_free_callback = free_callback;
	}
	return QX_RESULT_OK;
}

_qx_result_type qx_list_alloc_element(_qx_list_type* list, _qx_list_node_type** node)
{
	if (list == nullptr || node == nullptr)
		return QX_RESULT_ERROR;
	*node = static_cast<_qx_list_node_type*>(calloc(1, sizeof(_qx_list_node_type)));
	if (*node == nullptr)
		return QX_RESULT_ERROR;
	if (list_has_callbacks(list) && !list->m_alloc_callback(list, *node))
		return QX_RESULT_ERROR;
	return QX_RESULT_OK;
}

_qx_result_type qx_list_free_element(_qx_list_type* list, _qx_list_node_type** node)
{
	if (list == nullptr || node == nullptr || *node == nullptr)
		return QX_RESULT_ERROR;
	// Frees only a node not in the list, and always asks the free callback when the list has
	// callbacks.
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	// A node still linked into the list would leave the list pointing at freed memory.
	if (!node_is_free(list, *node) || !free_allowed(list, *node, true))
		return guard.finish(QX_RESULT_ERROR);
	free(*node);
	*node = nullptr;
	return guard.finish(QX_RESULT_OK);
}

_qx_result_type qx_list_check(_qx_list_type* list)
{
	if (list == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	_qx_result_type result = QX_RESULT_OK;
	// Head and tail must be both null or both set; a non-empty list is then walked in each
	// direction and each link must be mirrored by its neighbour.
	if ((list->m_head == nullptr) != (list->m_tail == nullptr))
		result = QX_RESULT_ERROR;
	else if (list->m_head != nullptr)
	{
		// Forward: each next node points back; the walk ends at the tail.
		const _qx_list_node_type* node = list->m_head;
		if (node->m_prev != nullptr)
			result = QX_RESULT_ERROR;
		while (result == QX_RESULT_OK && node->m_next != nullptr)
		{
			if (node->m_next->m_prev != node)
				result = QX_RESULT_ERROR;
			node = node->m_next;
		}
		if (node != list->m_tail)
			result = QX_RESULT_ERROR;
		// Backward: each previous node points forward; the walk ends at the head.
		node = list->m_tail;
		if (result == QX_RESULT_OK && node->m_next != nullptr)
			result = QX_RESULT_ERROR;
		while (result == QX_RESULT_OK && node->m_prev != nullptr)
		{
			if (node->m_prev->m_next != node)
				result = QX_RESULT_ERROR;
			node = node->m_prev;
		}
		if (node != list->m_head)
			result = QX_RESULT_ERROR;
	}
	return guard.finish(result);
}

_qx_result_type qx_list_get_head(_qx_list_type* list, _qx_list_node_type** node)
{
	if (list == nullptr || node == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	*node = list->m_head;
	// An empty list gives ERROR with *node null, whereas the index lookups report a missing node
	// as FALSE.
	return guard.finish(*node != nullptr ? QX_RESULT_OK : QX_RESULT_ERROR);
}

_qx_result_type qx_list_get_tail(_qx_list_type* list, _qx_list_node_type** node)
{
	if (list == nullptr || node == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	*node = list->m_tail;
	return guard.finish(*node != nullptr ? QX_RESULT_OK : QX_RESULT_ERROR);
}

_qx_result_type qx_list_get_node_start(_qx_list_type* list, uint32_t index, _qx_list_node_type** node)
{
	if (list == nullptr || node == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	*node = node_from_start(list, index);
	// FALSE, with *node null, when index is past the last node.
	return guard.finish(*node != nullptr ? QX_RESULT_TRUE : QX_RESULT_FALSE);
}

_qx_result_type qx_list_get_node_end(_qx_list_type* list, uint32_t index, _qx_list_node_type** node)
{
	if (list == nullptr || node == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	*node = node_from_end(list, index);
	return guard.finish(*node != nullptr ? QX_RESULT_TRUE : QX_RESULT_FALSE);
}

_qx_result_type qx_list_get_nodes_number(_qx_list_type* list, uint32_t* count)
{
	if (list == nullptr || count == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	*count = count_nodes(list);
	return guard.finish(QX_RESULT_OK);
}

_qx_result_type qx_list_insert_before(_qx_list_type* list, _qx_list_node_type* reference,
	_qx_list_node_type* node)
{
	if (list == nullptr || node == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	// The node must be free and a given reference linked into this list; a null reference puts the
	// node first.
	if (!node_is_free(list, node) || (reference != nullptr && !node_is_linked(list, reference)))
		return guard.finish(QX_RESULT_ERROR);
	link_before(list, reference, node);
	return guard.finish(QX_RESULT_OK);
}

_qx_result_type qx_list_insert_after(_qx_list_type* list, _qx_list_node_type* reference,
	_qx_list_node_type* node)
{
	if (list == nullptr || node == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	// A null reference appends the node after the tail.
	if (!node_is_free(list, node) || (reference != nullptr && !node_is_linked(list, reference)))
		return guard.finish(QX_RESULT_ERROR);
	link_after(list, reference, node);
	return guard.finish(QX_RESULT_OK);
}

_qx_result_type qx_list_insert_start(_qx_list_type* list, uint32_t index, _qx_list_node_type* node)
{
	if (list == nullptr || node == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	if (!node_is_free(list, node))
		return guard.finish(QX_RESULT_ERROR);
	// Counted from the head; index equal to the count appends: with 3 nodes index 1 puts the node
	// second, index 3 last, and index 4 gives FALSE with nothing changed.
	uint32_t count = count_nodes(list);
	if (index > count)
		return guard.finish(QX_RESULT_FALSE);
	if (index == count)
		link_after(list, nullptr, node);
	else
		link_before(list, node_from_start(list, index), node);
	return guard.finish(QX_RESULT_OK);
}

_qx_result_type qx_list_insert_end(_qx_list_type* list, uint32_t index, _qx_list_node_type* node)
{
	if (list == nullptr || node == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	if (!node_is_free(list, node))
		return guard.finish(QX_RESULT_ERROR);
	// Counted from the tail: with nodes A B C, index 0 appends after C, index 1 gives A B node C,
	// and index 3 puts the node first; an empty list takes index 0 as head and tail.
	uint32_t count = count_nodes(list);
	if (index > count)
		return guard.finish(QX_RESULT_FALSE);
	if (index == count)
		link_before(list, nullptr, node);
	else
		link_after(list, node_from_end(list, index), node);
	return guard.finish(QX_RESULT_OK);
}

_qx_result_type qx_list_remove(_qx_list_type* list, _qx_list_node_type* node)
{
	if (list == nullptr || node == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	if (!node_is_linked(list, node))
		return guard.finish(QX_RESULT_ERROR);
	// Unlinks without freeing and without asking the callback; the caller keeps the node and may
	// insert or free it.
	unlink(list, node);
	return guard.finish(QX_RESULT_OK);
}

_qx_result_type qx_list_remove_node_start(_qx_list_type* list, uint32_t index, bool use_free_callback)
{
	if (list == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	_qx_list_node_type* node = node_from_start(list, index);
	// FALSE when no node has that index; ERROR when the free callback refuses the node, which then
	// stays linked.
	if (node == nullptr)
		return guard.finish(QX_RESULT_FALSE);
	return guard.finish(remove_and_free(list, node, use_free_callback));
}

_qx_result_type qx_list_remove_node_end(_qx_list_type* list, uint32_t index, bool use_free_callback)
{
	if (list == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	_qx_list_node_type* node = node_from_end(list, index);
	if (node == nullptr)
		return guard.finish(QX_RESULT_FALSE);
	return guard.finish(remove_and_free(list, node, use_free_callback));
}

_qx_result_type qx_list_remove_all(_qx_list_type* list, bool use_free_callback)
{
	if (list == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	// On a refusal the nodes removed so far stay freed and the rest stay linked.
	return guard.finish(remove_all(list, use_free_callback));
}

_qx_result_type qx_list_close(_qx_list_type* list, bool use_free_callback)
{
	if (list == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	// On a refusal the list and its lock are left as they are, so it can still be used or closed
	// again.
	if (qx_check_flags(remove_all(list, use_free_callback), QX_RESULT_ERROR))
		return guard.finish(QX_RESULT_ERROR);
	// The lock is released before the mutex is destroyed, as destroying a locked mutex is not
	// allowed.
	_qx_result_type result = guard.finish(QX_RESULT_OK);
	if (list_is_synced(list))
		result |= qx_sync_type_close(&list->m_sync);
	// Zeroing clears the flags too, so the closed list is no longer synchronised and must be
	// initialised again before use.
	memset(list, 0, sizeof(*list));
	return result;
}

_qx_result_type qx_list_set_last_error_a(_qx_list_type* list, int32_t code, const char* message)
{
	if (list == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	_qx_list_last_error_type& error = list->m_last_error;
	error.m_code = code;
	error.m_message[0] = '\0';
	error.m_message_w[0] = L'\0';
	// The narrow copy is bounded below the buffer size, then trimmed to whole characters so the
	// wide copy converts no broken character.
	const size_t limit = sizeof(error.m_message) - 1;
	if (qx_strncpy_s_a(error.m_message, limit, message, limit - 1) != QX_ERR_OK)
	{
		error.m_message[0] = '\0';
		return guard.finish(QX_RESULT_ERROR);
	}
	size_t length = qx_mb_trim_partial_a(error.m_message, strlen(error.m_message));
	// A failed conversion leaves the narrow message in place with an empty wide one.
	_qx_result_type result = qx_a2w_s(error.m_message, length, error.m_message_w,
		sizeof(error.m_message_w) / sizeof(wchar_t));
	return guard.finish(result | QX_RESULT_OK);
}

_qx_result_type qx_list_set_last_error_w(_qx_list_type* list, int32_t code, const wchar_t* message)
{
	if (list == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	_qx_list_last_error_type& error = list->m_last_error;
	error.m_code = code;
	error.m_message[0] = '\0';
	error.m_message_w[0] = L'\0';
	const size_t limit = sizeof(error.m_message_w) / sizeof(wchar_t) - 1;
	if (qx_strncpy_s_w(error.m_message_w, limit, message, limit - 1) != QX_ERR_OK)
	{
		error.m_message_w[0] = L'\0';
		return guard.finish(QX_RESULT_ERROR);
	}
	// The wide message is converted with a fresh shift state, capped at the narrow buffer less its
	// terminator.
	_qx_result_type result = qx_w2a_s(error.m_message_w, sizeof(error.m_message) - 1, error.m_message,
		sizeof(error.m_message), nullptr);
	return guard.finish(result | QX_RESULT_OK);
}

_qx_result_type qx_list_get_last_error(_qx_list_type* list, _qx_list_last_error_type** copy)
{
	if (list == nullptr || copy == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	*copy = static_cast<_qx_list_last_error_type*>(malloc(sizeof(_qx_list_last_error_type)));
	if (*copy == nullptr)
		return guard.finish(QX_RESULT_ERROR);
	memcpy(*copy, &list->m_last_error, sizeof(_qx_list_last_error_type));
	return guard.finish(QX_RESULT_OK);
}

_qx_result_type qx_list_delete_last_error(_qx_list_last_error_type** copy)
{
	if (copy == nullptr || *copy == nullptr)
		return QX_RESULT_ERROR;
	// Also nulls the caller's pointer so a second call returns ERROR instead of freeing again.
	free(*copy);
	*copy = nullptr;
	return QX_RESULT_OK;
}

_qx_result_type qx_list_clear_last_error(_qx_list_type* list)
{
	if (list == nullptr)
		return QX_RESULT_ERROR;
	ListGuard guard(list);
	if (!guard.ok())
		return QX_RESULT_ERROR;
	// Resets the code and both message forms to empty.
	list->m_last_error.m_code = 0;
	list->m_last_error.m_message[0] = '\0';
	list->m_last_error.m_message_w[0] = L'\0';
	return guard.finish(QX_RESULT_OK);
}
