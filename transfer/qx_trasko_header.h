//
// qx_trasko_header.h
//
// The transfer codes, the exchange sizes and waits, and the header record
// that announces a file on the wire, read and written byte-wise.
//

#ifndef QX_TRASKO_HEADER_H
#define QX_TRASKO_HEADER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "qx_logg.h"

//
// Transfer codes, one byte each. Only QX_SEND_FILE_FOK and
// QX_SEND_FILE_FERROR travel as statuses; QX_TRASKO_FHEADER,
// QX_SEND_FILE_FFINISHED and QX_SEND_FILE_FFINISHED_ALL travel as codes of
// messages; QX_SEND_FILE_FDATA and QX_TRASKO_FNO_STATUS are receiver states.
//

constexpr char QX_SEND_FILE_FOK           = 0x00; // status: accepted
constexpr char QX_TRASKO_FHEADER          = 0x01; // header message; state: header acknowledged
constexpr char QX_SEND_FILE_FDATA         = 0x02; // state: receiving file bytes
constexpr char QX_SEND_FILE_FFINISHED     = 0x03; // end-of-file message; state: file closed
constexpr char QX_SEND_FILE_FFINISHED_ALL = 0x04; // end-of-batch message; state: batch finished
constexpr char QX_TRASKO_FNO_STATUS       = 0x0F; // state: waiting for a code
constexpr char QX_SEND_FILE_FERROR        = 0x7F; // status: failed

//
// Exchange sizes and waits
//

constexpr int QX_TRASKO_MESSAGE_SIZE = 65536; // largest message (a code and its payload) and largest piece of file data
constexpr int QX_TRASKO_MAX_PAYLOAD  = 65535; // bytes behind the code of a message
constexpr int QX_TRASKO_WAIT_SEC     = 30;    // each wait of the exchange: the greeting, every status, every message
constexpr int QX_TRASKO_FILE_END_SIZE = 5;    // end-of-file message: the code and the CRC-32 (u32, little-endian)

//
// Header record
//

// The header record of one file on the wire, little-endian, at most 65535
// bytes: total_size (u16), 6 reserved bytes, file_size (u64), file_name_size
// (u16, name length + 1), the file name and a zero byte, the sub-directory and
// a zero byte, 6 reserved bytes. Only the fixed part is declared; the record
// usually sits at an odd offset behind its code byte, so its fields are read
// and written byte-wise by the functions below, never through the members.
#pragma pack(push, 1)
struct _QXTraskoHeader
{
	uint16_t total_size;
	uint8_t  reserved_head[6];
	uint64_t file_size;
	uint16_t file_name_size;
	char     file_name[1];
};
#pragma pack(pop)

constexpr size_t QX_TRASKO_HEADER_FILE_SIZE_OFFSET = 8;  // offset of file_size
constexpr size_t QX_TRASKO_HEADER_NAME_SIZE_OFFSET = 16; // offset of file_name_size
constexpr size_t QX_TRASKO_HEADER_NAME_OFFSET = 18;    // offset of file_name
constexpr size_t QX_TRASKO_HEADER_MIN_SIZE    = 26;    // record of an empty name and sub-directory
constexpr size_t QX_TRASKO_HEADER_MAX_SIZE    = 65535; // largest record

// Writes the record for the three values at the start of buf, reserved bytes
// zeroed. Raises Poco::Exception "Error size of buffer, allocated for
// QXTraskoHeader: ..." and writes nothing when the record would be longer
// than buff_size or than 65535 bytes.
void qx_init_trasko_header(void* buf, int buff_size, const std::string& file_name,
	const std::string& sub_dir, uint64_t file_size);

// Allocates a record of exactly its total size, fills it and stores it in
// *out; release it with qx_free_trasko_header. Raises as the buffer form when
// the record would be longer than 65535 bytes.
void qx_init_trasko_header(_QXTraskoHeader** out, const std::string& file_name,
	const std::string& sub_dir, uint64_t file_size);

// Releases a record made by the allocating qx_init_trasko_header; null is ignored.
void qx_free_trasko_header(_QXTraskoHeader* header);

// The record's total_size. Trusts the record.
uint16_t qx_get_total_size(const _QXTraskoHeader* header);

// The record's file_name_size (name length + 1). Trusts the record.
uint16_t qx_get_file_name_size(const _QXTraskoHeader* header);

// The bytes from offset 18 up to the first zero byte. Trusts the record.
std::string qx_get_file_name(const _QXTraskoHeader* header);

// The bytes from offset 18 + file_name_size up to the first zero byte.
// Trusts the record.
std::string qx_get_sub_dir(const _QXTraskoHeader* header);

// The record's file_size. Trusts the record.
uint64_t qx_get_file_size(const _QXTraskoHeader* header);

// True when the size bytes at record hold exactly one complete record:
// total_size equals size, file_name_size is at least 1, the name's only zero
// byte lies at offset 17 + file_name_size, and the sub-directory that follows
// ends with a zero byte inside the record. Says nothing else about the names.
bool qx_is_trasko_header_complete(const void* record, size_t size);

// The values that a header record announces.
struct QXTraskoHeaderFields
{
	std::string file_name;
	std::string sub_dir;
	uint64_t    file_size = 0;
};

// Reads the size bytes at record (any alignment) into fields when they hold
// exactly one complete record (qx_is_trasko_header_complete); false, fields
// untouched, when they do not.
bool qx_read_trasko_header(const void* record, size_t size, QXTraskoHeaderFields& fields);

// The record's total_size from its first two bytes at record (any
// alignment): how long the record says it is before the rest has arrived.
size_t qx_peek_trasko_header_size(const void* record);

// The CRC-32 that the end-of-file message at message (its code first, then
// the four little-endian bytes, any alignment) carries.
uint32_t qx_get_file_end_checksum(const void* message);

// Writes check_sum as the payload of the end-of-file message: four
// little-endian bytes at payload (any alignment), which follow the code.
void qx_put_file_end_checksum(uint32_t check_sum, void* payload);

// Logs "code of data: 0x%02X" with data[0] and "value: <code name>" (or
// "value: UNKNOWN") at level, category "print_code()"; a null data gives
// "error of data (NULL)". size is not used.
void qx_print_code(const char* data, int size, _qx_logg_level_type level);

#endif // QX_TRASKO_HEADER_H
