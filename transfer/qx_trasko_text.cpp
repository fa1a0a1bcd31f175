//
// qx_trasko_text.cpp
//
// Transfer layer: texts made fit for one log or console line (escaping,
// readable class names) and bounded text formatting.
//

#include "qx_trasko_text.h"

#include <cxxabi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

// Writes one byte as four characters, high nibble first: 0x1B gives \x1B, since 0x1B >> 4 is 1 and
// 0x1B & 0x0F is 11, the digit B.
void append_hex_byte(std::string& out, unsigned char c)
{
	static const char digits[] = "0123456789ABCDEF";
	out += "\\x";
	out += digits[c >> 4];
	out += digits[c & 0x0F];
}

// The length of the valid UTF-8 sequence at text[i], or 0 when it is invalid
// (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8_sequence_length(const std::string& text, size_t i, uint32_t& code_point)
{
	const unsigned char lead = static_cast<unsigned char>(text[i]);
	size_t length;
	uint32_t min_value;
	// 0xC0 and 0xC1 are not accepted as leads, since every two-byte form from them is overlong;
	// 0xF4 is the highest lead that can stay within U+10FFFF.
	if (lead >= 0xC2 && lead <= 0xDF)
	{
		length = 2;
		code_point = lead & 0x1F;
		min_value = 0x80;
	}
	else if (lead >= 0xE0 && lead <= 0xEF)
	{
		length = 3;
		code_point = lead & 0x0F;
		min_value = 0x800;
	}
	else if (lead >= 0xF0 && lead <= 0xF4)
	{
		length = 4;
		code_point = lead & 0x07;
		min_value = 0x10000;
	}
	else
	{
		return 0;
	}
	// A sequence cut off by the end of the text counts as invalid.
	if (i + length > text.size())
		return 0;
	for (size_t k = 1; k < length; ++k)
	{
		const unsigned char c = static_cast<unsigned char>(text[i + k]);
		if ((c & 0xC0) != 0x80)
			return 0;
		// Each continuation byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9,
		// with length 2.
		code_point = (code_point << 6) | (c & 0x3F);
	}
	// E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
	if (code_point < min_value || code_point > 0x10FFFF
		|| (code_point >= 0xD800 && code_point <= 0xDFFF))
		return 0;
	return length;
}

std::string vformat_narrow(const char* format, va_list args)
{
	char buffer[1024];
	if (format == nullptr)
		return std::string();
	// vsnprintf returns the length the whole text would need, without its terminator, so 1024 or
	// more means the buffer holds only a cut text; that text is replaced by the message, for
	// example with curr_size = 1500 for a 1500-character result.
	const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
	if (length < 0 || length >= static_cast<int>(sizeof(buffer)))
	{
		std::snprintf(buffer, sizeof(buffer),
			"Overrsizing of the buffer: max_size = %d, curr_size = %d",
			static_cast<int>(sizeof(buffer)), length);
	}
	return std::string(buffer);
}

std::wstring vformat_wide(const wchar_t* format, va_list args)
{
	wchar_t buffer[1024];
	// The size is in wide characters, as vswprintf counts them, not in bytes.
	const size_t size = sizeof(buffer) / sizeof(buffer[0]);
	if (format == nullptr)
		return std::wstring();
	// Unlike vsnprintf, vswprintf returns a negative value when the text does not fit, so the
	// message cannot show the length that was needed.
	const int length = std::vswprintf(buffer, size, format, args);
	if (length < 0)
	{
		std::swprintf(buffer, size, L"Overrsizing of the buffer: max_size = %d, curr_size = %d",
			static_cast<int>(size), length);
	}
	return std::wstring(buffer);
}

} // namespace

std::string qx_escape_text(const std::string& text)
{
	// Plain printable ASCII, what nearly every path and name is, is taken
	// as it stands up to the first byte that needs a look.
	size_t i = 0;
	while (i < text.size())
	{
		const unsigned char c = static_cast<unsigned char>(text[i]);
		// The scan stops at a backslash, a control byte, DEL or any non-ASCII byte.
		if (c == '\\' || c < 0x20 || c >= 0x7F)
			break;
		++i;
	}
	// Nothing needs escaping, so the text is returned without building a copy.
	if (i == text.size())
		return text;
	std::string out;
	out.reserve(text.size() + 8);
	out.assign(text, 0, i);
	while (i < text.size())
	{
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c == '\\')
			out += "\\\\";
		else if (c == '\n')
			out += "\\n";
		else if (c == '\r')
			out += "\\r";
		else if (c == '\t')
			out += "\\t";
		else if (c < 0x20 || c == 0x7F)
			append_hex_byte(out, c);
		else if (c < 0x80)
			out += static_cast<char>(c);
		else
		{
			uint32_t code_point = 0;
			const size_t length = utf8_sequence_length(text, i, code_point);
			if (length == 0)
			{
				// Only the lead byte is escaped here; the bytes after it are looked at one by one
				// in the next rounds, so stray continuation bytes are escaped too.
				append_hex_byte(out, c);
			}
			else
			{
				// C1 controls (U+0080 to U+009F) drive terminals like C0 ones.
				if (code_point <= 0x9F)
				{
					// U+0085, encoded as C2 85, becomes \xC2\x85.
					for (size_t k = 0; k < length; ++k)
						append_hex_byte(out, static_cast<unsigned char>(text[i + k]));
				}
				else
				{
					out.append(text, i, length);
				}
				i += length;
				// Skips the ++i below, because i has already moved past the whole sequence.
				continue;
			}
		}
		++i;
	}
	return out;
}

std::string qx_demangle_class_name(const char* name)
{
	if (name == nullptr)
		return std::string();
	int status = 0;
	// The result is allocated with malloc; status is nonzero when the runtime does not accept name
	// as a mangled name, and the name is then given back as it is.
	char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
	if (status != 0 || demangled == nullptr)
	{
		// free on a null pointer has no effect.
		std::free(demangled);
		return std::string(name);
	}
	std::string result(demangled);
	std::free(demangled);
	return result;
}

std::string format_string(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	std::string result = vformat_narrow(format, args);
	va_end(args);
	return result;
}

std::string format_string(std::string format, ...)
{
	va_list args;
	va_start(args, format);
	std::string result = vformat_narrow(format.c_str(), args);
	va_end(args);
	return result;
}

std::wstring format_string(const wchar_t* format, ...)
{
	va_list args;
	va_start(args, format);
	std::wstring result = vformat_wide(format, args);
	va_end(args);
	return result;
}

std::wstring format_string(std::wstring format, ...)
{
	va_list args;
	va_start(args, format);
	std::wstring result = vformat_wide(format.c_str(), args);
	va_end(args);
	return result;
}
