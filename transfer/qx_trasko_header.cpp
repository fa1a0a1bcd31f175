//
// qx_trasko_header.cpp
//
// Transfer layer: the header record that announces a file on the wire, read
// and written byte-wise, and the log line that names a transfer code.
//

#include "qx_trasko_header.h"

#include <cstdlib>
#include <cstring>

#include "Poco/Exception.h"

#include "qx_trasko_log.h"

namespace {

// Little-endian stores and loads at any offset.
void put_u16(unsigned char* p, uint16_t value)
{
	// Little-endian: the low byte goes first, so 0x1234 is stored as 0x34 then 0x12, whatever the
	// host's byte order.
	p[0] = static_cast<unsigned char>(value & 0xFF);
	p[1] = static_cast<unsigned char>(value >> 8);
}

void put_u32(unsigned char* p, uint32_t value)
{
	for (int i = 0; i < 4; ++i)
		p[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

void put_u64(unsigned char* p, uint64_t value)
{
	for (int i = 0; i < 8; ++i)
		p[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

uint16_t get_u16(const unsigned char* p)
{
	// The bytes are promoted to int before the shift, so p[1] << 8 cannot overflow; bytes 0x34
	// 0x12 give 0x1234.
	return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t get_u32(const unsigned char* p)
{
	return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
		| (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t get_u64(const unsigned char* p)
{
	uint64_t value = 0;
	// Walks from the highest byte (p[7]) down to the lowest, shifting the value left each time:
	// bytes 01 00 00 00 00 00 00 00 give 1.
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
	// The names add only their own bytes; their zero terminators and the reserved bytes belong to
	// the fixed part. For "a.txt" and "x" this gives QX_TRASKO_HEADER_MIN_SIZE + 6.
	return QX_TRASKO_HEADER_MIN_SIZE + file_name.size() + sub_dir.size();
}

// Fills a record of total_size bytes at p.
void fill_header(unsigned char* p, size_t total_size, const std::string& file_name,
	const std::string& sub_dir, uint64_t file_size)
{
	// The zeroing has to come first: it supplies both name terminators and the reserved bytes,
	// which the memcpy calls below never write.
	std::memset(p, 0, total_size);
	// Both callers reject a total above QX_TRASKO_HEADER_MAX_SIZE before this point, so that check
	// bounds the value stored here.
	put_u16(p, static_cast<uint16_t>(total_size));
	put_u64(p + QX_TRASKO_HEADER_FILE_SIZE_OFFSET, file_size);
	// The stored name size includes its terminator, so "a.txt" is stored as 6; readers add this
	// value to QX_TRASKO_HEADER_NAME_OFFSET to reach sub_dir.
	put_u16(p + QX_TRASKO_HEADER_NAME_SIZE_OFFSET, static_cast<uint16_t>(file_name.size() + 1));
	unsigned char* name = p + QX_TRASKO_HEADER_NAME_OFFSET;
	std::memcpy(name, file_name.data(), file_name.size());
	// sub_dir starts one byte past the name, behind the name's zero byte.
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

} // namespace

void qx_init_trasko_header(void* buf, int buff_size, const std::string& file_name,
	const std::string& sub_dir, uint64_t file_size)
{
	const size_t total_size = header_total_size(file_name, sub_dir);
	if (buf == nullptr)
		throw Poco::NullPointerException("qx_init_trasko_header: buf is null");
	// A negative buff_size is rejected before the cast; cast to size_t, -1 would become a huge
	// capacity that any record fits.
	if (buff_size < 0 || total_size > static_cast<size_t>(buff_size)
		|| total_size > QX_TRASKO_HEADER_MAX_SIZE)
		raise_header_size(buff_size, total_size);
	fill_header(static_cast<unsigned char*>(buf), total_size, file_name, sub_dir, file_size);
}

void qx_init_trasko_header(_QXTraskoHeader** out, const std::string& file_name,
	const std::string& sub_dir, uint64_t file_size)
{
	const size_t total_size = header_total_size(file_name, sub_dir);
	if (out == nullptr)
		throw Poco::NullPointerException("qx_init_trasko_header: out is null");
	if (total_size > QX_TRASKO_HEADER_MAX_SIZE)
		raise_header_size(static_cast<int>(QX_TRASKO_HEADER_MAX_SIZE), total_size);
	// The record is made with malloc, so only qx_free_trasko_header (free) may release it, never
	// delete.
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
	// These getters check nothing and trust the record as it is; check received bytes with
	// qx_is_trasko_header_complete first.
	return get_u16(record_bytes(header));
}

uint16_t qx_get_file_name_size(const _QXTraskoHeader* header)
{
	return get_u16(record_bytes(header) + QX_TRASKO_HEADER_NAME_SIZE_OFFSET);
}

std::string qx_get_file_name(const _QXTraskoHeader* header)
{
	return zero_terminated(record_bytes(header) + QX_TRASKO_HEADER_NAME_OFFSET);
}

std::string qx_get_sub_dir(const _QXTraskoHeader* header)
{
	// sub_dir is found through the stored name size, not by scanning the name for its zero byte.
	return zero_terminated(record_bytes(header) + QX_TRASKO_HEADER_NAME_OFFSET
		+ qx_get_file_name_size(header));
}

uint64_t qx_get_file_size(const _QXTraskoHeader* header)
{
	return get_u64(record_bytes(header) + QX_TRASKO_HEADER_FILE_SIZE_OFFSET);
}

bool qx_is_trasko_header_complete(const void* record, size_t size)
{
	if (record == nullptr || size < QX_TRASKO_HEADER_MIN_SIZE)
		return false;
	const unsigned char* p = static_cast<const unsigned char*>(record);
	// The total-size field must equal exactly the bytes in hand, so a record that is only partly
	// received, or has extra bytes, is refused.
	if (get_u16(p) != size)
		return false;
	const size_t name_size = get_u16(p + QX_TRASKO_HEADER_NAME_SIZE_OFFSET);
	// The name field must hold at least its terminator and must fit, terminator included, within
	// size.
	if (name_size < 1 || QX_TRASKO_HEADER_NAME_OFFSET + name_size > size)
		return false;
	if (p[QX_TRASKO_HEADER_NAME_OFFSET - 1 + name_size] != 0)
		return false;
	// No zero byte may come before the terminator, so the name read back has exactly name_size - 1
	// bytes.
	if (std::memchr(p + QX_TRASKO_HEADER_NAME_OFFSET, 0, name_size - 1) != nullptr)
		return false;
	const size_t sub_offset = QX_TRASKO_HEADER_NAME_OFFSET + name_size;
	// sub_dir needs a zero byte within the remaining bytes and may be empty. When nothing is left
	// after the name, memchr searches zero bytes and the record is refused.
	return std::memchr(p + sub_offset, 0, size - sub_offset) != nullptr;
}

bool qx_read_trasko_header(const void* record, size_t size, QXTraskoHeaderFields& fields)
{
	if (!qx_is_trasko_header_complete(record, size))
		return false;
	// fields is written only after the record has passed every check; on false it is left as it
	// was.
	const _QXTraskoHeader* header = static_cast<const _QXTraskoHeader*>(record);
	fields.file_name = qx_get_file_name(header);
	fields.sub_dir = qx_get_sub_dir(header);
	fields.file_size = qx_get_file_size(header);
	return true;
}

size_t qx_peek_trasko_header_size(const void* record)
{
	// Reads only the first two bytes, so a caller can learn the record's full length before the
	// rest has arrived.
	return get_u16(static_cast<const unsigned char*>(record));
}

uint32_t qx_get_file_end_checksum(const void* message)
{
	// The code byte comes first, so the checksum is read from bytes 1 to 4, low byte first.
	return get_u32(static_cast<const unsigned char*>(message) + 1);
}

void qx_put_file_end_checksum(uint32_t check_sum, void* payload)
{
	// The checksum goes to payload itself; it matches qx_get_file_end_checksum when payload is the
	// byte after the message's code.
	put_u32(static_cast<unsigned char*>(payload), check_sum);
}

void qx_print_code(const char* data, int /*size*/, _qx_logg_level_type level)
{
	QXLogCategory category("print_code()");
	if (data == nullptr)
	{
		category.log(level, "error of data (NULL)");
		return;
	}
	// Only the first byte is examined and size is ignored; the hex value is logged even when the
	// name below is "UNKNOWN".
	const unsigned char code = static_cast<unsigned char>(data[0]);
	category.print(level, "code of data: 0x%02X", code);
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
	category.print(level, "value: %s", name);
}
