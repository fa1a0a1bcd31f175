//
// qx_trasko_lib.cpp
//
// Transfer common layer: header record, transfer codes, file logger set-up,
// console printers, catch-site reporting, paths, numbered backups,
// formatting and the free-function forms of the directory resolution.
//

#include "qx_trasko_lib.h"

#include <cxxabi.h>
#include <ext/stdio_sync_filebuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <set>
#include <utility>
#include <vector>

#include "Poco/File.h"
#include "Poco/FileStream.h"
#include "Poco/Path.h"
#include "Poco/Random.h"
#include "Poco/UnicodeConverter.h"

#include "qx_trasko_base_configs.h"
#include "qx_trasko_lib_in.h"

// Constructed in this order by the static initialiser of this file.
std::string qxg_appl_data_dpath;
std::string qxg_appl_data_home_dpath;
std::string qxg_appl_keys_dpath;
std::string qxg_appl_log_dpath;
std::string qxg_appl_conf_fpath;
Poco::Mutex qxg_log_mutex;

_qx_logf_type qxg_logf;

namespace {

//
// Small helpers
//

// The category record of one logging site.
class LogCategory
{
public:
	explicit LogCategory(const char* name)
	{
		qx_logf_set_category(get_logf(), name, &m_category);
	}

	_qx_logf_category_type* get()
	{
		return &m_category;
	}

private:
	_qx_logf_category_type m_category;
};

bool is_separator(char c)
{
	return c == '/' || c == '\\';
}

// Little-endian stores and loads at any offset.
void put_u16(unsigned char* p, uint16_t value)
{
	p[0] = static_cast<unsigned char>(value & 0xFF);
	p[1] = static_cast<unsigned char>(value >> 8);
}

void put_u64(unsigned char* p, uint64_t value)
{
	for (int i = 0; i < 8; ++i)
		p[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

uint16_t get_u16(const unsigned char* p)
{
	return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint64_t get_u64(const unsigned char* p)
{
	uint64_t value = 0;
	for (int i = 7; i >= 0; --i)
		value = (value << 8) | p[i];
	return value;
}

const unsigned char* record_bytes(const _QXTraskoHeader* header)
{
	return reinterpret_cast<const unsigned char*>(header);
}

// The length of the record for the two names.
size_t header_total_size(const std::string& file_name, const std::string& sub_dir)
{
	return QX_TRASKO_HEADER_MIN_SIZE + file_name.size() + sub_dir.size();
}

// Fills a record of total_size bytes at p.
void fill_header(unsigned char* p, size_t total_size, const std::string& file_name,
	const std::string& sub_dir, unsigned long file_size)
{
	std::memset(p, 0, total_size);
	put_u16(p, static_cast<uint16_t>(total_size));
	put_u64(p + 8, file_size);
	put_u16(p + 16, static_cast<uint16_t>(file_name.size() + 1));
	unsigned char* name = p + QX_TRASKO_HEADER_NAME_OFFSET;
	std::memcpy(name, file_name.data(), file_name.size());
	unsigned char* sub = name + file_name.size() + 1;
	std::memcpy(sub, sub_dir.data(), sub_dir.size());
	// The zero bytes and the six trailing reserved bytes come from the memset.
}

[[noreturn]] void raise_header_size(int buff_size, size_t total_size)
{
	throw Poco::Exception("Error size of buffer, allocated for QXTraskoHeader: buff_size =  "
		+ std::to_string(buff_size) + " total_size = " + std::to_string(total_size));
}

// The text from p up to its first zero byte.
std::string zero_terminated(const unsigned char* p)
{
	return std::string(reinterpret_cast<const char*>(p));
}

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
		bytes.push_back('\n');
		std::wcout.flush();
		std::fflush(stdout);
		for (size_t done = 0; done < bytes.size();)
		{
			const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
			if (written < 0 && errno == EINTR)
				continue;
			if (written <= 0)
				break; // a console that is gone loses the line, as the stream would
			done += static_cast<size_t>(written);
		}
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
	if (i + length > text.size())
		return 0;
	for (size_t k = 1; k < length; ++k)
	{
		const unsigned char c = static_cast<unsigned char>(text[i + k]);
		if ((c & 0xC0) != 0x80)
			return 0;
		code_point = (code_point << 6) | (c & 0x3F);
	}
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
	const size_t size = sizeof(buffer) / sizeof(buffer[0]);
	if (format == nullptr)
		return std::wstring();
	const int length = std::vswprintf(buffer, size, format, args);
	if (length < 0)
	{
		std::swprintf(buffer, size, L"Overrsizing of the buffer: max_size = %d, curr_size = %d",
			static_cast<int>(size), length);
	}
	return std::wstring(buffer);
}

// The backup name of index for name: name.%03d.bak.
std::string numbered_name(const std::string& name, int index)
{
	return name + format_string(".%03d.bak", index);
}

// The sum over the directory tree at path; a directory already visited
// (through a link leading back into the tree) counts 0.
uint64_t directory_tree_size(const std::string& path, std::set<std::pair<dev_t, ino_t>>& visited)
{
	struct stat info;
	if (::stat(path.c_str(), &info) == 0 && !visited.insert({info.st_dev, info.st_ino}).second)
		return 0;
	std::vector<std::string> entries;
	Poco::File(path).list(entries);
	uint64_t sum = 0;
	for (const std::string& entry : entries)
	{
		Poco::Path entry_path(Poco::Path(path).makeDirectory(), entry);
		const std::string entry_text = entry_path.toString();
		if (qx_path_is_directory(entry_text))
			sum += directory_tree_size(entry_text, visited);
		else if (qx_path_is_file(entry_text))
			sum += Poco::File(entry_text).getSize();
	}
	return sum;
}

} // namespace

//
// Header record
//

void qx_init_trasko_header(void* buf, int buff_size, const std::string& file_name,
	const std::string& sub_dir, unsigned long file_size)
{
	const size_t total_size = header_total_size(file_name, sub_dir);
	if (buf == nullptr)
		throw Poco::NullPointerException("qx_init_trasko_header: buf is null");
	if (buff_size < 0 || total_size > static_cast<size_t>(buff_size)
		|| total_size > QX_TRASKO_HEADER_MAX_SIZE)
		raise_header_size(buff_size, total_size);
	fill_header(static_cast<unsigned char*>(buf), total_size, file_name, sub_dir, file_size);
}

void qx_init_trasko_header(_QXTraskoHeader** out, const std::string& file_name,
	const std::string& sub_dir, unsigned long file_size)
{
	const size_t total_size = header_total_size(file_name, sub_dir);
	if (out == nullptr)
		throw Poco::NullPointerException("qx_init_trasko_header: out is null");
	if (total_size > QX_TRASKO_HEADER_MAX_SIZE)
		raise_header_size(static_cast<int>(QX_TRASKO_HEADER_MAX_SIZE), total_size);
	unsigned char* record = static_cast<unsigned char*>(std::malloc(total_size));
	if (record == nullptr)
		throw Poco::OutOfMemoryException("qx_init_trasko_header: allocation failed");
	fill_header(record, total_size, file_name, sub_dir, file_size);
	*out = reinterpret_cast<_QXTraskoHeader*>(record);
}

void qx_free_trasko_header(_QXTraskoHeader* header)
{
	std::free(header);
}

uint16_t qx_get_total_size(const _QXTraskoHeader* header)
{
	return get_u16(record_bytes(header));
}

uint16_t qx_get_file_name_size(const _QXTraskoHeader* header)
{
	return get_u16(record_bytes(header) + 16);
}

std::string qx_get_file_name(const _QXTraskoHeader* header)
{
	return zero_terminated(record_bytes(header) + QX_TRASKO_HEADER_NAME_OFFSET);
}

std::string qx_get_sub_dir(const _QXTraskoHeader* header)
{
	return zero_terminated(record_bytes(header) + QX_TRASKO_HEADER_NAME_OFFSET
		+ qx_get_file_name_size(header));
}

uint64_t qx_get_file_size(const _QXTraskoHeader* header)
{
	return get_u64(record_bytes(header) + 8);
}

bool qx_is_trasko_header_complete(const void* record, size_t size)
{
	if (record == nullptr || size < QX_TRASKO_HEADER_MIN_SIZE)
		return false;
	const unsigned char* p = static_cast<const unsigned char*>(record);
	if (get_u16(p) != size)
		return false;
	const size_t name_size = get_u16(p + 16);
	if (name_size < 1 || QX_TRASKO_HEADER_NAME_OFFSET + name_size > size)
		return false;
	if (p[QX_TRASKO_HEADER_NAME_OFFSET - 1 + name_size] != 0)
		return false;
	if (std::memchr(p + QX_TRASKO_HEADER_NAME_OFFSET, 0, name_size - 1) != nullptr)
		return false;
	const size_t sub_offset = QX_TRASKO_HEADER_NAME_OFFSET + name_size;
	return std::memchr(p + sub_offset, 0, size - sub_offset) != nullptr;
}

void qx_print_code(const char* data, int /*size*/, _qx_logg_level_type level)
{
	LogCategory category("print_code()");
	if (data == nullptr)
	{
		qx_logf_printf_a(get_logf(), level, category.get(), "error of data (NULL)");
		return;
	}
	const unsigned char code = static_cast<unsigned char>(data[0]);
	qx_logf_printf_a(get_logf(), level, category.get(), "code of data: 0x%02X", code);
	const char* name;
	switch (static_cast<char>(code))
	{
	case QX_SEND_FILE_FOK:           name = "QX_SEND_FILE_FOK"; break;
	case QX_TRASKO_FHEADER:          name = "QX_TRASKO_FHEADER"; break;
	case QX_SEND_FILE_FDATA:         name = "QX_SEND_FILE_FDATA"; break;
	case QX_SEND_FILE_FFINISHED:     name = "QX_SEND_FILE_FFINISHED"; break;
	case QX_SEND_FILE_FFINISHED_ALL: name = "QX_SEND_FILE_FFINISHED_ALL"; break;
	case QX_TRASKO_FNO_STATUS:       name = "QX_TRASKO_FNO_STATUS"; break;
	case QX_SEND_FILE_FERROR:        name = "QX_SEND_FILE_FERROR"; break;
	default:                         name = "UNKNOWN"; break;
	}
	qx_logf_printf_a(get_logf(), level, category.get(), "value: %s", name);
}

//
// File logger
//

_qx_logf_type* get_logf()
{
	return &qxg_logf;
}

QXLogCategory::QXLogCategory(const std::string& name)
{
	std::memset(&m_category, 0, sizeof(m_category));
	qx_logf_set_category(get_logf(), name.c_str(), &m_category);
}

void QXLogCategory::log(_qx_logg_level_type level, const std::string& text) const
{
	qx_logf_printf_a(get_logf(), level, &m_category, "%s", text.c_str());
}

bool qx_init_log(uint64_t mode, const std::string& log_path, const std::string& base_fname,
	const std::string& ext_fname, _qx_logg_level_type min_level, _qx_logg_level_type max_level,
	uint32_t max_file_size, uint32_t max_files_num)
{
	// An open log is closed first, so that its file and lock are not leaked.
	if (qxg_logf.m_mode != 0)
		qx_logf_close(&qxg_logf);
	const _qx_result_type result = qx_logf_init_file(&qxg_logf, mode, min_level, max_level,
		log_path.c_str(), base_fname.c_str(), ext_fname.c_str(), max_file_size, max_files_num);
	if (qx_check_nflags(result, QX_RESULT_FAILED))
	{
		LogCategory category("init_log()");
		_qx_logf_type* logf = get_logf();
		qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(), "Log has been initialized:");
		qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
			"mode                 = %08X", static_cast<unsigned int>(mode));
		qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
			"min_level            = %d", static_cast<int>(min_level));
		qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
			"max_level            = %d", static_cast<int>(max_level));
		qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
			"log_path           \t= %s", log_path.c_str());
		qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
			"base_fname         \t= %s", base_fname.c_str());
		qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
			"ext_fname          \t= %s", ext_fname.c_str());
		qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
			"max_file_size        = %d", static_cast<int>(max_file_size));
		qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
			"max_files_num        = %d", static_cast<int>(max_files_num));
	}
	const bool opened = qx_check_nflags(result | QX_RESULT_OK, QX_RESULT_ERROR);
	// A half-opened record keeps a level table and a lock; release them.
	if (!opened)
		qx_logf_close(&qxg_logf);
	return opened;
}

_qx_result_type qx_close_log()
{
	LogCategory category("close_log()");
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_DEBUG, category.get(), "Closing of the Log...");
	return qx_logf_close(&qxg_logf);
}

//
// Console
//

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

std::string qx_escape_text(const std::string& text)
{
	std::string out;
	out.reserve(text.size());
	size_t i = 0;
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
				append_hex_byte(out, c);
			}
			else
			{
				// C1 controls (U+0080 to U+009F) drive terminals like C0 ones.
				if (code_point <= 0x9F)
				{
					for (size_t k = 0; k < length; ++k)
						append_hex_byte(out, static_cast<unsigned char>(text[i + k]));
				}
				else
				{
					out.append(text, i, length);
				}
				i += length;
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
	char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
	if (status != 0 || demangled == nullptr)
	{
		std::free(demangled);
		return std::string(name);
	}
	std::string result(demangled);
	std::free(demangled);
	return result;
}

void qx_print_exception(_qx_logf_category_type* category, const Poco::Exception& e)
{
	const std::string class_name = qx_demangle_class_name(e.className());
	const std::string text = qx_escape_text(e.displayText());
	qx_logcxx_print_a("Exception: ClassName = " + class_name + " Message = " + text, true);
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_ERROR, category,
		"Exception: ClassName = %s Message = %s", class_name.c_str(), text.c_str());
}

void qx_print_unknown_exception(_qx_logf_category_type* category)
{
	qx_logcxx_print_a("Some Exception happened...", true);
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_ERROR, category, "Some Exception happened...");
}

bool qx_run_reported(QXLogCategory& category, const std::function<void()>& body)
{
	try
	{
		body();
		return true;
	}
	catch (Poco::Exception& e)
	{
		qx_print_exception(&category.m_category, e);
	}
	catch (...)
	{
		qx_print_unknown_exception(&category.m_category);
	}
	return false;
}

//
// Paths, backups and formatting
//

std::string qx_work_directory(const std::string& data_dpath)
{
	Poco::Path work_dir(data_dpath);
	work_dir.makeDirectory();
	work_dir = work_dir.parent();
	work_dir.pushDirectory("qx_trasko_w");
	return work_dir.toString();
}

std::string qx_generate_path(const std::string& base, const std::string& extra)
{
	if (extra.empty())
		return base;
	int separators = 0;
	if (!base.empty() && is_separator(base.back()))
		++separators;
	if (is_separator(extra.front()))
		++separators;
	std::string result(base);
	if (separators == 0)
		result += '/';
	else if (separators == 2)
		result.pop_back();
	result += extra;

	LogCategory category("qx_generate_path()");
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_DEBUG, category.get(),
		"base_path = %s extra_path = %s res_path = %s", qx_escape_text(base).c_str(),
		qx_escape_text(extra).c_str(), qx_escape_text(result).c_str());
	return result;
}

std::string qx_get_sub_dir(const std::string& base_dir, const std::string& dir)
{
	LogCategory category("qx_get_sub_dir()");
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_DEBUG, category.get(), "base_dir = %s dir = %s",
		qx_escape_text(base_dir).c_str(), qx_escape_text(dir).c_str());
	std::string result;
	if (dir.compare(0, base_dir.size(), base_dir) == 0)
	{
		result = dir.substr(base_dir.size());
		if (!result.empty() && is_separator(result.front()))
			result.erase(0, 1);
		if (!result.empty() && is_separator(result.back()))
			result.pop_back();
	}
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_DEBUG, category.get(),
		"base_dir = %s dir = %s res_dir = %s", qx_escape_text(base_dir).c_str(),
		qx_escape_text(dir).c_str(), qx_escape_text(result).c_str());
	return result;
}

std::string& qx_fix_path(std::string& path)
{
	for (char& c : path)
	{
		if (c == '\\')
			c = '/';
	}
	return path;
}

void qx_backup_file(const std::string& file_path, const std::string& backup_dir,
	const std::string& sub_dir)
{
	LogCategory category("qx_backup_file()");
	_qx_logf_type* logf = get_logf();
	qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
		"file_path = %s backup_dir = %s sub_dir = %s", qx_escape_text(file_path).c_str(),
		qx_escape_text(backup_dir).c_str(), qx_escape_text(sub_dir).c_str());

	const Poco::Path source(file_path);
	const std::string name = source.getFileName();
	if (name.empty())
		throw Poco::PathNotFoundException("file: " + source.toString() + " not found...");

	const std::string dir = qx_generate_path(backup_dir, sub_dir);
	qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(), "res_backup_path_base = %s",
		qx_escape_text(dir).c_str());
	if (dir.empty())
		throw Poco::IOException("Error of backuping of the file: " + file_path
			+ " as the backup directory is empty");
	if (qx_path_exists(dir) && Poco::File(dir).isFile())
		throw Poco::IOException("Directory: " + dir + " exists as file and cann't be created");
	if (!qx_path_exists(dir))
		Poco::File(dir).createDirectories();

	const std::string target = qx_generate_path(dir, name);
	qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(), "res_backup_path = %s",
		qx_escape_text(target).c_str());
	// Shifting the copies would move the source itself away before the copy.
	if (qx_path_same_entry(target, file_path))
		throw Poco::IOException("Error of backuping of the file: " + file_path + " as file: "
			+ target + " is the file itself...");

	if (qx_path_exists(target))
	{
		qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
			"res_backup_path = %s exists, so backups", qx_escape_text(target).c_str());
		for (int n = 99; n >= 0; --n)
		{
			const std::string from = qx_generate_path(dir, numbered_name(name, n));
			if (!qx_path_exists(from))
				continue;
			if (n == 99)
			{
				qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
					"res_backup_path_from = %s remove", qx_escape_text(from).c_str());
				Poco::File(from).remove(false);
			}
			else
			{
				const std::string to = qx_generate_path(dir, numbered_name(name, n + 1));
				qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
					"res_backup_path_from = %s rename to %s", qx_escape_text(from).c_str(),
					qx_escape_text(to).c_str());
				Poco::File(from).renameTo(to);
			}
		}
		const std::string newest = qx_generate_path(dir, numbered_name(name, 0));
		qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(), "res_backup_path_to = %s",
			qx_escape_text(newest).c_str());
		if (qx_path_exists(newest))
			throw Poco::IOException("Error of backuping of the file: " + file_path + " as file: "
				+ newest + " exists...");
		qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
			"res_backup_path = %s rename res_backup_path_to = %s", qx_escape_text(target).c_str(),
			qx_escape_text(newest).c_str());
		Poco::File(target).renameTo(newest);
		if (qx_path_exists(target))
			throw Poco::IOException("Error of backuping of the file: " + file_path + " as file: "
				+ target + " exists...");
	}

	const std::string shown_source = qx_escape_text(file_path);
	const std::string shown_target = qx_escape_text(target);
	qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
		"Copying file file_path = %s to res_backup_path = %s", shown_source.c_str(),
		shown_target.c_str());
	qx_logf_printf_a(logf, QX_LOGG_LEVEL_INFO, category.get(), "Backup file: %s to: %s",
		shown_source.c_str(), shown_target.c_str());
	qx_logcxx_print_a("Backup file: " + shown_source + " to: " + shown_target, true);
	Poco::File(file_path).copyTo(target);
}

void qx_rename_file(const std::string& dir, const std::string& name, int idx_from, int idx_to)
{
	LogCategory category("qx_rename_file()");
	_qx_logf_type* logf = get_logf();
	const std::string base = qx_generate_path(dir, name);
	const std::string from = base + format_string(".%03d.bak", idx_from);
	const std::string to = base + format_string(".%03d.bak", idx_to);
	qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
		"dir_path = %s file_name = %s idx_from = %d idx_to = %d", qx_escape_text(dir).c_str(),
		qx_escape_text(name).c_str(), idx_from, idx_to);
	qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(),
		"file_path_base = %s file_path_from = %s file_path_to = %s", qx_escape_text(base).c_str(),
		qx_escape_text(from).c_str(), qx_escape_text(to).c_str());
	if (!qx_path_exists(from))
		throw Poco::IOException("file: " + from + " hasn't been found...");
	qx_logf_printf_a(logf, QX_LOGG_LEVEL_DEBUG, category.get(), "file_path_from = %s rename to %s",
		qx_escape_text(from).c_str(), qx_escape_text(to).c_str());
	Poco::File(from).renameTo(to);
}

namespace {

// The canonical form of path; empty when it cannot be resolved.
std::string canonical_path(const std::string& path)
{
	std::string result;
	char* resolved = ::realpath(path.c_str(), nullptr);
	if (resolved != nullptr)
	{
		result = resolved;
		std::free(resolved);
	}
	return result;
}

} // namespace

_QXBackupDirPlace qx_backup_dir_place(const std::string& back_dir, const std::string& dir, bool sub_dirs)
{
	const std::string back = canonical_path(back_dir);
	std::string base = canonical_path(dir);
	if (back.empty() || base.empty())
		return QX_BACKUP_DIR_APART;
	if (back == base)
		return QX_BACKUP_DIR_SAME;
	// A canonical path ends in a separator only when it is the root.
	if (base.back() != '/')
		base += '/';
	if (sub_dirs && back.compare(0, base.size(), base) == 0)
		return QX_BACKUP_DIR_BELOW;
	return QX_BACKUP_DIR_APART;
}

void qx_check_backup_dir_apart(const std::string& back_dir, const std::string& dir,
	const std::string& dir_title, bool sub_dirs)
{
	switch (qx_backup_dir_place(back_dir, dir, sub_dirs))
	{
	case QX_BACKUP_DIR_SAME:
		throw Poco::FileExistsException("Backup directory: " + back_dir + " is the same as " + dir_title + dir
			+ "...", 0);
	case QX_BACKUP_DIR_BELOW:
		throw Poco::FileExistsException("Backup directory: " + back_dir + " lies below " + dir_title + dir
			+ ", whose sub-directories are sent...", 0);
	case QX_BACKUP_DIR_APART:
		break;
	}
}

uint64_t qx_file_size_a(const std::string& path)
{
	if (path.empty())
		throw Poco::FileNotFoundException(path);
	Poco::File file(path);
	if (file.isDirectory())
	{
		std::set<std::pair<dev_t, ino_t>> visited;
		return directory_tree_size(path, visited);
	}
	return file.isFile() ? file.getSize() : 0;
}

std::string qx_base_module_path_a()
{
	return std::string();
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

//
// Directory resolution, free-function forms
//

bool qx_dir_writable(const std::string& dir)
{
	if (dir.empty())
		return false;
	if (!Poco::File(dir).isDirectory())
		return false;
	Poco::Random random(256);
	random.seed();
	std::string probe;
	do
	{
		const std::string name = "_tmp." + std::to_string(random.next()) + "."
			+ std::to_string(random.next()) + "." + std::to_string(random.next()) + ".dat";
		probe = Poco::Path(Poco::Path(dir).makeDirectory(), name).toString();
	}
	while (qx_path_exists(probe));
	try
	{
		Poco::FileOutputStream stream(probe, std::ios::out | std::ios::trunc);
		stream << random.next();
		stream.close();
		Poco::File file(probe);
		if (!file.exists())
			return false;
		file.remove();
		return true;
	}
	catch (...)
	{
		return false;
	}
}

bool qx_init_keys_dpath(const std::string& data_dpath, const std::string& keys_dir,
	std::string& out)
{
	return QXTraskoBaseConfigs::initKeysDpath(data_dpath, keys_dir, out);
}

bool qx_init_log_dpath(const std::string& company, const std::string& appl_name,
	const std::string& log, bool use_common, bool portable)
{
	qxg_appl_log_dpath.clear();
	return QXTraskoBaseConfigs::initLogDpath(company, appl_name, log, use_common, portable,
		qxg_appl_log_dpath);
}

std::string& qx_get_appl_data_dpath()
{
	return qxg_appl_data_dpath;
}

std::string& qx_get_appl_data_home_dpath()
{
	return qxg_appl_data_home_dpath;
}

std::string& qx_get_appl_keys_dpath()
{
	return qxg_appl_keys_dpath;
}

std::string& qx_get_appl_log_dpath()
{
	return qxg_appl_log_dpath;
}

std::string& qx_get_appl_conf_fpath()
{
	return qxg_appl_conf_fpath;
}
