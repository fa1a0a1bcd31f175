//
// qx_logc_in.cpp
//
// The console logger's writers: one stream call per line.
//

#include "qx_logc_in.h"

#include <langinfo.h>
#include <stdio_ext.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

_qx_result_type qx_logc_write_a(const char* text)
{
	printf("%s\n", text);
	return QX_RESULT_OK;
}

_qx_result_type qx_logc_write_w(const wchar_t* text)
{
	wprintf(L"%ls\n", text);
	return QX_RESULT_OK;
}

bool qx_logc_is_utf8(const char* text, size_t length)
{
	const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
	// Walks one UTF-8 sequence per pass; a byte below 0x80 stands alone.
	for (size_t i = 0; i < length;)
	{
		const unsigned char lead = bytes[i];
		if (lead < 0x80)
		{
			++i;
			continue;
		}
		size_t count;
		uint32_t code;
		// Leads C0, C1 and F5 upward are refused: C0 and C1 can only start overlong two-byte
		// forms, and F5 upward would pass U+10FFFF.
		if (lead >= 0xC2 && lead <= 0xDF)
		{
			count = 1;
			code = lead & 0x1F;
		}
		else if (lead >= 0xE0 && lead <= 0xEF)
		{
			count = 2;
			code = lead & 0x0F;
		}
		else if (lead >= 0xF0 && lead <= 0xF4)
		{
			count = 3;
			code = lead & 0x07;
		}
		else
		{
			return false;
		}
		// The lead and count continuation bytes must all lie within length; for example, i=3,
		// length=5, count=2 is refused.
		if (length - i <= count)
			return false;
		for (size_t k = 1; k <= count; ++k)
		{
			if ((bytes[i + k] & 0xC0) != 0x80)
				return false;
			code = (code << 6) | (bytes[i + k] & 0x3F);
		}
		// Refuses overlong forms, surrogates and values above U+10FFFF; for example, E0 80 80
		// decodes to 0, below 0x800.
		if ((count == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
			|| (count == 3 && (code < 0x10000 || code > 0x10FFFF)))
			return false;
		i += count + 1;
	}
	return true;
}

bool qx_logc_locale_is_utf8()
{
	const char* codeset = nl_langinfo(CODESET);
	return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

int qx_logc_write_through(const char* text, size_t length)
{
	if (__flbf(stdout) == 0)
		return 0;
	// The flush puts text the stream still holds ahead of this line on the descriptor.
	if (std::fflush(stdout) != 0)
		return -1;
	char end = '\n';
	iovec parts[2] = {{const_cast<char*>(text), length}, {&end, 1}};
	iovec* part = parts;
	int count = 2;
	while (count > 0)
	{
		const ssize_t written = ::writev(fileno(stdout), part, count);
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0)
			return -1;
		size_t done = static_cast<size_t>(written);
		// After a short write, this drops the parts already written, then moves the start of a
		// partly written part past its written bytes.
		while (count > 0 && done >= part->iov_len)
		{
			done -= part->iov_len;
			++part;
			--count;
		}
		if (count > 0)
		{
			part->iov_base = static_cast<char*>(part->iov_base) + done;
			part->iov_len -= done;
		}
	}
	return 1;
}
