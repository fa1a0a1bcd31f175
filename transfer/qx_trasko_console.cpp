//
// qx_trasko_console.cpp
//
// Transfer layer: the console printers for narrow and wide text, one line at
// a time under the console lock.
//

#include "qx_trasko_console.h"

#include <ext/stdio_sync_filebuf.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <iostream>

#include "Poco/UnicodeConverter.h"

#include "qx_common.h"

namespace {

// Makes a wide text writable on a wide stream: values that are no Unicode
// scalar (what the converter yields for invalid UTF-8) become U+FFFD.
void replace_invalid_wide(std::wstring& text)
{
	for (wchar_t& ch : text)
	{
		const uint32_t value = static_cast<uint32_t>(ch);
		if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
			ch = static_cast<wchar_t>(0xFFFD);
	}
}

// A console stream that failed (a character it could not encode, here or in
// any other writer) is made usable again, so one bad line never silences the
// lines after it.
template <typename Stream>
void repair_stream(Stream& stream)
{
	if (!stream)
	{
		stream.clear();
		std::clearerr(stdout);
	}
}

// Encodes wide text in the multibyte form of the current locale, as the wide
// standard output does; false when a character has no such form.
bool encode_console(const std::wstring& text, std::string& bytes)
{
	std::mbstate_t state{};
	char one[MB_LEN_MAX];
	bytes.reserve(text.size() + 1);
	for (wchar_t ch : text)
	{
		const size_t n = std::wcrtomb(one, ch, &state);
		if (n == static_cast<size_t>(-1))
			return false;
		bytes.append(one, n);
	}
	return true;
}

// The descriptor behind the wide console stream when it writes straight
// through the C standard output (the library's default), else -1.
int console_descriptor()
{
	auto* sync = dynamic_cast<__gnu_cxx::stdio_sync_filebuf<wchar_t>*>(std::wcout.rdbuf());
	if (sync == nullptr || sync->file() != stdout)
		return -1;
	return fileno(stdout);
}

// Writes the parts to fd, whole, after a short write or an interruption; a
// console that is gone loses the line, as the stream would.
void write_whole(int fd, iovec* parts, int count)
{
	while (count > 0)
	{
		const ssize_t written = ::writev(fd, parts, count);
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0)
			return;
		size_t done = static_cast<size_t>(written);
		while (count > 0 && done >= parts->iov_len)
		{
			done -= parts->iov_len;
			++parts;
			--count;
		}
		if (count > 0)
		{
			parts->iov_base = static_cast<char*>(parts->iov_base) + done;
			parts->iov_len -= done;
		}
	}
}

// Writes bytes and a line end in one write, after whatever the streams still
// hold; the caller holds the lock.
void write_line_through(int fd, const char* bytes, size_t size)
{
	std::wcout.flush();
	std::fflush(stdout);
	char end = '\n';
	iovec parts[2] = {{const_cast<char*>(bytes), size}, {&end, 1}};
	write_whole(fd, parts, 2);
}

// True when text is plain ASCII: every locale encodes it byte for byte, so
// the wide stream would write exactly these bytes.
bool is_ascii(const std::string& text)
{
	for (unsigned char c : text)
		if (c >= 0x80)
			return false;
	return true;
}

// Writes wide text on the wide console stream; the caller holds the lock.
// A finished line leaves in one write: glibc (2.36) flushes a wide stream
// through a 16-byte scratch buffer, one system call per 16 bytes, so the line
// is encoded here and written after whatever the stream still holds.
void write_wide(const std::wstring& text, bool newline)
{
	repair_stream(std::wcout);
	std::string bytes;
	const int fd = newline ? console_descriptor() : -1;
	if (fd >= 0 && encode_console(text, bytes))
	{
		write_line_through(fd, bytes.data(), bytes.size());
		return;
	}
	std::wcout << text;
	if (newline)
	{
		std::wcout << std::wcout.widen('\n');
		std::wcout.flush();
	}
	repair_stream(std::wcout);
}

// Writes narrow text on the narrow console stream; the caller holds the lock.
void write_narrow(const std::string& text, bool newline)
{
	repair_stream(std::cout);
	std::cout << text;
	if (newline)
	{
		std::cout << std::cout.widen('\n');
		std::cout.flush();
	}
	repair_stream(std::cout);
}

bool unicode_on()
{
	return qx_check_flags(qx_get_is_unicode(), QX_RESULT_TRUE);
}

} // namespace

void qx_logcxx_print_a(const std::string& text, bool newline)
{
	if (unicode_on())
	{
		qx_logcxx_print_a2w(text, newline);
		return;
	}
	Poco::Mutex::ScopedLock lock(qxg_log_mutex);
	write_narrow(text, newline);
}

void qx_logcxx_print_a2w(const std::string& text, bool newline)
{
	Poco::Mutex::ScopedLock lock(qxg_log_mutex);
	// Most lines are ASCII: they need no conversion on their way through.
	const int fd = newline && is_ascii(text) ? console_descriptor() : -1;
	if (fd >= 0)
	{
		repair_stream(std::wcout);
		write_line_through(fd, text.data(), text.size());
		return;
	}
	std::wstring wide;
	Poco::UnicodeConverter::convert(text, wide);
	replace_invalid_wide(wide);
	write_wide(wide, newline);
}

void qx_logcxx_print_w(const std::wstring& text, bool newline)
{
	Poco::Mutex::ScopedLock lock(qxg_log_mutex);
	if (unicode_on())
	{
		std::wstring checked(text);
		replace_invalid_wide(checked);
		write_wide(checked, newline);
	}
	else
	{
		qx_logcxx_print_w2a(text, newline);
	}
}

void qx_logcxx_print_w2a(const std::wstring& text, bool newline)
{
	Poco::Mutex::ScopedLock lock(qxg_log_mutex);
	std::wstring checked(text);
	replace_invalid_wide(checked);
	std::string narrow;
	Poco::UnicodeConverter::convert(checked, narrow);
	write_narrow(narrow, newline);
}
