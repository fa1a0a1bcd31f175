//
// test_trasko_header.cpp
//
// The header record byte for byte, its readers and completeness check, and
// the logging of transfer codes.
//

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"

#include "qx_trasko_lib.h"
#include "test_transfer_support.h"

using qx_transfer_test::TestLog;

namespace {

// Reads two bytes as a little-endian 16-bit value. For example, bytes 0x22 0x00 read as 34.
uint16_t u16At(const std::vector<unsigned char>& b, size_t offset)
{
	return static_cast<uint16_t>(b[offset] | (b[offset + 1] << 8));
}

// A buffer of 65536 bytes filled with 0xAA, so that bytes the header leaves
// alone are visible.
std::vector<unsigned char> staleBuffer()
{
	// Any byte still 0xAA after a build was never written by the header code.
	return std::vector<unsigned char>(65536, 0xAA);
}

// Builds the record at offset 1 of a message, behind its code byte.
std::vector<unsigned char> buildMessage(const std::string& name, const std::string& sub,
	unsigned long size)
{
	std::vector<unsigned char> message = staleBuffer();
	message[0] = QX_TRASKO_FHEADER;
	// The capacity passed is 65535 because one byte of the 65536-byte message is already used by
	// the code byte.
	qx_init_trasko_header(message.data() + 1, 65535, name, sub, size);
	return message;
}

// The record starts one byte into the message, so its multi-byte fields are at odd addresses.
const _QXTraskoHeader* recordOf(const std::vector<unsigned char>& message)
{
	return reinterpret_cast<const _QXTraskoHeader*>(message.data() + 1);
}

struct LayoutCase
{
	std::string name;
	std::string sub;
	unsigned long size;
	// The expected total is 26 plus the lengths of the name and the sub-directory. For "a.txt" in
	// "x/y" that is 26+5+3 = 34.
	uint16_t total_size;
	// The name size counts the terminating zero, so "a.txt" gives 6.
	uint16_t name_size;
	// The sub-directory starts at 18 plus the name size. For "a.txt" that is 18+6 = 24.
	size_t sub_offset;
};

} // namespace

TEST(TraskoHeader, LayoutTable)
{
	// The layout is: bytes 0–1 total size, 2–7 zero, 8–15 file size, 16–17 name size, the name
	// from 18, then the sub-directory, then six zero bytes. An empty sub-directory still takes one
	// byte, so "a.txt" with "" gives 18+6+1+6 = 31.
	const LayoutCase cases[] = {
		{"a.txt", "x/y", 34, 34, 6, 24},
		{"a.txt", "", 1, 31, 6, 24},
		{"n", "", 0x0102030405060708UL, 27, 2, 20},
		{"file.bin", "dir", 65536, 37, 9, 27},
	};
	for (const LayoutCase& c : cases)
	{
		SCOPED_TRACE(c.name + " in " + c.sub);
		std::vector<unsigned char> b = staleBuffer();
		qx_init_trasko_header(b.data(), static_cast<int>(b.size()), c.name, c.sub, c.size);

		EXPECT_EQ(c.total_size, u16At(b, 0));
		for (size_t i = 2; i < 8; ++i)
			EXPECT_EQ(0, b[i]) << "reserved byte " << i;
		for (size_t i = 0; i < 8; ++i)
			EXPECT_EQ((c.size >> (8 * i)) & 0xFF, b[8 + i]) << "size byte " << i;
		EXPECT_EQ(c.name_size, u16At(b, 16));
		EXPECT_EQ(0, std::memcmp(b.data() + 18, c.name.c_str(), c.name.size() + 1));
		EXPECT_EQ(0, std::memcmp(b.data() + c.sub_offset, c.sub.c_str(), c.sub.size() + 1));
		// The six trailing reserved bytes are zeros, and the record ends there.
		for (size_t i = c.total_size - 6; i < c.total_size; ++i)
			EXPECT_EQ(0, b[i]) << "trailing byte " << i;
		// The byte just past total_size must still be 0xAA, which proves nothing is written beyond
		// the record.
		EXPECT_EQ(0xAA, b[c.total_size]);
	}
}

TEST(TraskoHeader, EmptySubDirEndsInSevenZeros)
{
	std::vector<unsigned char> b = staleBuffer();
	qx_init_trasko_header(b.data(), 65536, "report.pdf", "", 5);
	// 26 plus the 10 characters of "report.pdf" gives 36.
	const size_t total = 26 + 10;
	ASSERT_EQ(total, u16At(b, 0));
	// The last seven bytes are the sub-directory's single zero byte (offset 29) and the six
	// trailing zeros (30–35).
	for (size_t i = total - 7; i < total; ++i)
		EXPECT_EQ(0, b[i]);
	// The name occupies 18–27 and its zero is at 28, so total-9 = 27 holds the 'f' that ends
	// "report.pdf".
	EXPECT_EQ('f', b[total - 9]) << "last byte of the name";
}

TEST(TraskoHeader, ReadersAtAnOddOffset)
{
	const unsigned long size = 0x8877665544332211UL;
	// All eight bytes of this size differ, so a reader that misorders or drops bytes at the odd
	// offset would give a different value.
	std::vector<unsigned char> message = buildMessage("a.txt", "x/y", size);
	const _QXTraskoHeader* header = recordOf(message);
	EXPECT_EQ("a.txt", qx_get_file_name(header));
	EXPECT_EQ("x/y", qx_get_sub_dir(header));
	EXPECT_EQ(static_cast<uint64_t>(size), qx_get_file_size(header));
	EXPECT_EQ(34, qx_get_total_size(header));
	EXPECT_EQ(6, qx_get_file_name_size(header));
	EXPECT_EQ("", qx_get_sub_dir(recordOf(buildMessage("a.txt", "", 1))));
}

TEST(TraskoHeader, LargestRecordBuiltNextOneRefused)
{
	std::vector<unsigned char> b(65536, 0);
	const std::string name(100, 'n');
	// 26 + 100 + 65409 = 65535, which is the largest total the 16-bit size field can hold.
	const std::string sub_fits(65535 - 26 - 100, 's');
	qx_init_trasko_header(b.data(), 65536, name, sub_fits, 7);
	EXPECT_EQ(65535, u16At(b, 0));
	EXPECT_EQ(sub_fits, qx_get_sub_dir(reinterpret_cast<const _QXTraskoHeader*>(b.data())));

	std::vector<unsigned char> untouched(65536, 0xAA);
	const std::string sub_too_long = sub_fits + "s";
	try
	{
		// One more character makes the total 65536. That is refused even though the buffer is
		// 65536 bytes, because the total no longer fits the size field.
		qx_init_trasko_header(untouched.data(), 65536, name, sub_too_long, 7);
		FAIL() << "no exception";
	}
	catch (const Poco::Exception& e)
	{
		// The raw mangled name shows that a plain Poco::Exception is thrown, not one of the
		// transfer exceptions.
		EXPECT_STREQ("N4Poco9ExceptionE", e.className());
		EXPECT_EQ(0, e.code());
		EXPECT_EQ("Error size of buffer, allocated for QXTraskoHeader: buff_size =  65536 "
			"total_size = 65536", e.message());
	}
	// A refused build writes nothing into the buffer.
	EXPECT_EQ(std::vector<unsigned char>(65536, 0xAA), untouched);
}

TEST(TraskoHeader, SmallBufferRefusedWithItsSize)
{
	std::vector<unsigned char> b(40, 0xAA);
	try
	{
		// A capacity of 33 is one byte short of the 34-byte record. The message reports both
		// numbers.
		qx_init_trasko_header(b.data(), 33, "a.txt", "x/y", 1);
		FAIL() << "no exception";
	}
	catch (const Poco::Exception& e)
	{
		EXPECT_EQ("Error size of buffer, allocated for QXTraskoHeader: buff_size =  33 "
			"total_size = 34", e.message());
	}
	EXPECT_EQ(std::vector<unsigned char>(40, 0xAA), b);
	// A capacity exactly equal to the total is enough.
	EXPECT_NO_THROW(qx_init_trasko_header(b.data(), 34, "a.txt", "x/y", 1));
}

TEST(TraskoHeader, AllocatingForm)
{
	_QXTraskoHeader* header = nullptr;
	// This form allocates the record itself. It must be released with qx_free_trasko_header.
	qx_init_trasko_header(&header, "a.txt", "x/y", 99);
	ASSERT_NE(nullptr, header);
	EXPECT_EQ(34, qx_get_total_size(header));
	EXPECT_EQ("a.txt", qx_get_file_name(header));
	EXPECT_EQ("x/y", qx_get_sub_dir(header));
	EXPECT_EQ(99u, qx_get_file_size(header));
	EXPECT_TRUE(qx_is_trasko_header_complete(header, 34));
	qx_free_trasko_header(header);

	_QXTraskoHeader* too_long = nullptr;
	// 26 + 1 + 65535 is beyond 65535, so this build is refused.
	EXPECT_THROW(qx_init_trasko_header(&too_long, "n", std::string(65535, 's'), 1),
		Poco::Exception);
	// On refusal the output pointer stays null, so there is nothing to free.
	EXPECT_EQ(nullptr, too_long);
}

TEST(TraskoHeader, CompletenessCheck)
{
	std::vector<unsigned char> message = buildMessage("a.txt", "x/y", 10);
	const unsigned char* record = message.data() + 1;
	// Completeness requires the given length to equal the record's total exactly. Lengths of 33
	// and 35 both fail.
	EXPECT_TRUE(qx_is_trasko_header_complete(record, 34));
	EXPECT_FALSE(qx_is_trasko_header_complete(record, 33)) << "short receive";
	EXPECT_FALSE(qx_is_trasko_header_complete(record, 35)) << "extra bytes";
	EXPECT_FALSE(qx_is_trasko_header_complete(nullptr, 34));

	// Each damage overwrites length bytes from offset with value.
	struct Damage
	{
		const char* what;
		size_t offset;
		size_t length;
		unsigned char value;
	};
	// For "a.txt" in "x/y": the name size is at 16–17 (value 6), the name's zero is at 23, the
	// sub-directory is at 24–27, and the trailing zeros are at 28–33. Setting byte 17 to 0xFF
	// makes the name size 0xFF06. The last damage fills 24–33 with 'z', so no zero byte is left
	// after the name.
	const Damage damages[] = {
		{"name size 0", 16, 1, 0},
		{"name size beyond the record", 17, 1, 0xFF},
		{"name not terminated where its size says", 23, 1, 'z'},
		{"name terminated early", 19, 1, 0},
		{"sub-directory without its zero byte", 24, 10, 'z'},
	};
	for (const Damage& d : damages)
	{
		// Each damage starts from a fresh 34-byte copy, so every case breaks exactly one rule.
		std::vector<unsigned char> copy(record, record + 34);
		std::memset(copy.data() + d.offset, d.value, d.length);
		EXPECT_FALSE(qx_is_trasko_header_complete(copy.data(), 34)) << d.what;
	}
}

TEST(TraskoHeader, ReadingAMessageTakesOnlyCompleteRecords)
{
	// Each case reads the record behind the code byte of a message of
	// length bytes, at an odd offset like the receiver does.
	struct ReadCase
	{
		const char* what;
		std::string name;
		std::string sub;
		unsigned long size;
		// With cut 1 the length is 33. With -1 it is 35. With 34-25 = 9 it is 25, which is less
		// than the a.txt record.
		int cut;      // bytes taken off (negative: added to) the record
		bool read;
	};
	const ReadCase cases[] = {
		{"whole record", "a.txt", "x/y", 0x8877665544332211UL, 0, true},
		{"empty sub-directory", "n", "", 1, 0, true},
		{"empty name", "", "d", 5, 0, true},
		{"short", "a.txt", "x/y", 10, 1, false},
		{"extra byte", "a.txt", "x/y", 10, -1, false},
		{"fixed part only", "a.txt", "x/y", 10, 34 - 25, false},
	};
	for (const ReadCase& c : cases)
	{
		SCOPED_TRACE(c.what);
		std::vector<unsigned char> message = buildMessage(c.name, c.sub, c.size);
		// The total is read from the two bytes right after the code byte. It must equal what
		// qx_peek_trasko_header_size reports.
		const size_t total = u16At(message, 1);
		EXPECT_EQ(total, qx_peek_trasko_header_size(message.data() + 1));
		QXTraskoHeaderFields fields;
		// The marker shows that a refused read leaves the output fields unchanged.
		fields.file_name = "untouched";
		const size_t length = static_cast<size_t>(static_cast<int>(total) - c.cut);
		ASSERT_EQ(c.read, qx_read_trasko_header(message.data() + 1, length, fields));
		if (c.read)
		{
			EXPECT_EQ(c.name, fields.file_name);
			EXPECT_EQ(c.sub, fields.sub_dir);
			EXPECT_EQ(static_cast<uint64_t>(c.size), fields.file_size);
		}
		else
		{
			EXPECT_EQ("untouched", fields.file_name);
		}
	}
	// The offsets of the fixed part are those of the record's layout.
	EXPECT_EQ(8u, QX_TRASKO_HEADER_FILE_SIZE_OFFSET);
	EXPECT_EQ(16u, QX_TRASKO_HEADER_NAME_SIZE_OFFSET);
	EXPECT_EQ(65536, QX_TRASKO_MESSAGE_SIZE);
	// The payload is the message minus its one code byte: 65535.
	EXPECT_EQ(QX_TRASKO_MESSAGE_SIZE - 1, QX_TRASKO_MAX_PAYLOAD);
}

TEST(TraskoHeader, EndOfFileCarriesItsChecksumLittleEndian)
{
	// The four bytes after the code byte are read little-endian: 78 56 34 12 gives 0x12345678. The
	// trailing 0xEE is ignored.
	const unsigned char message[] = {QX_SEND_FILE_FFINISHED, 0x78, 0x56, 0x34, 0x12, 0xEE};
	EXPECT_EQ(0x12345678u, qx_get_file_end_checksum(message));
	// Bytes of 0x80 and above must come out unsigned, not sign-extended.
	const unsigned char high[] = {0x00, QX_SEND_FILE_FFINISHED, 0xFF, 0xFE, 0xFD, 0xFC};
	EXPECT_EQ(0xFCFDFEFFu, qx_get_file_end_checksum(high + 1));

	// What the sender writes is what the receiver reads, at any offset.
	unsigned char written[7] = {0x55, QX_SEND_FILE_FFINISHED, 0, 0, 0, 0, 0x55};
	// The checksum is written little-endian into the four bytes at written+2. The guard byte 0x55
	// at index 6 must stay untouched.
	qx_put_file_end_checksum(0xFCFDFEFFu, written + 2);
	EXPECT_EQ(0xFF, written[2]);
	EXPECT_EQ(0xFC, written[5]);
	EXPECT_EQ(0x55, written[6]);
	EXPECT_EQ(0xFCFDFEFFu, qx_get_file_end_checksum(written + 1));
}

TEST(TraskoHeader, CodeValues)
{
	EXPECT_EQ(0x00, QX_SEND_FILE_FOK);
	EXPECT_EQ(0x01, QX_TRASKO_FHEADER);
	EXPECT_EQ(0x02, QX_SEND_FILE_FDATA);
	EXPECT_EQ(0x03, QX_SEND_FILE_FFINISHED);
	EXPECT_EQ(0x04, QX_SEND_FILE_FFINISHED_ALL);
	EXPECT_EQ(0x0F, QX_TRASKO_FNO_STATUS);
	EXPECT_EQ(0x7F, QX_SEND_FILE_FERROR);
}

TEST(TraskoHeader, PrintCodeNamesEveryCode)
{
	TestLog log;
	ASSERT_TRUE(log.opened());
	const struct
	{
		unsigned char code;
		const char* digits;
		const char* name;
	} cases[] = {
		{0x00, "00", "QX_SEND_FILE_FOK"},
		{0x01, "01", "QX_TRASKO_FHEADER"},
		{0x02, "02", "QX_SEND_FILE_FDATA"},
		{0x03, "03", "QX_SEND_FILE_FFINISHED"},
		{0x04, "04", "QX_SEND_FILE_FFINISHED_ALL"},
		{0x0F, "0F", "QX_TRASKO_FNO_STATUS"},
		{0x7F, "7F", "QX_SEND_FILE_FERROR"},
		{0x9C, "9C", "UNKNOWN"},
		{0x05, "05", "UNKNOWN"},
	};
	for (const auto& c : cases)
	{
		const size_t before = log.content().size();
		const char data[2] = {static_cast<char>(c.code), 0x55};
		// Each valid call writes two lines: the first byte as two hex digits, then its symbolic
		// name. Codes not in the list, such as 0x05 and 0x9C, are named "UNKNOWN". The second data
		// byte 0x55 does not affect the output.
		qx_print_code(data, 2, QX_LOGG_LEVEL_INFO);
		const std::string added = log.content().substr(before);
		const auto lines = qx_transfer_test::splitLines(added);
		ASSERT_EQ(2u, lines.size()) << added;
		EXPECT_NE(std::string::npos, lines[0].find("INFO  (print_code()) code of data: 0x"
			+ std::string(c.digits)));
		EXPECT_TRUE(lines[0].size() >= 2 && lines[0].compare(lines[0].size() - 2, 2, c.digits) == 0)
			<< lines[0];
		EXPECT_NE(std::string::npos, lines[1].find("(print_code()) value: " + std::string(c.name)))
			<< lines[1];
	}

	const size_t before = log.content().size();
	// Null data writes a single ERROR line and no value line.
	qx_print_code(nullptr, 0, QX_LOGG_LEVEL_ERROR);
	const auto lines = qx_transfer_test::splitLines(log.content().substr(before));
	ASSERT_EQ(1u, lines.size());
	EXPECT_NE(std::string::npos, lines[0].find("ERROR (print_code()) error of data (NULL)"));

	// Below the log's minimum level nothing is written.
	const size_t quiet = log.content().size();
	const char ok = QX_SEND_FILE_FOK;
	// The test log starts at DEBUG, so a TRACE call must add nothing.
	qx_print_code(&ok, 1, QX_LOGG_LEVEL_TRACE);
	EXPECT_EQ(quiet, log.content().size());
}
