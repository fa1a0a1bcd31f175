//
// test_core_list.cpp
//
// The doubly linked list: positional insertion and removal, callbacks that
// refuse, the lock and the last-error record.
//

#include "qx_common.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstring>
#include <list>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
	// A list whose nodes carry the integers they were made with.
	class CoreList: public ::testing::TestWithParam<uint64_t>
	{
	protected:
		// Each test gets a fresh list with the suite parameter as its flags: either none, or the
		// lock. No callbacks are installed.
		void SetUp() override
		{
			ASSERT_EQ(qx_list_init(&_list, GetParam(), nullptr, nullptr), QX_RESULT_OK);
		}

		void TearDown() override
		{
			// Every test must leave the links consistent. Closing with false disposes of any nodes
			// still linked without consulting callbacks, so tests need not empty the list
			// themselves.
			EXPECT_EQ(qx_list_check(&_list), QX_RESULT_OK);
			EXPECT_EQ(qx_list_close(&_list, false), QX_RESULT_OK);
		}

		// Nodes are allocated through the list, and their data points at a value kept in _values.
		// A std::list is used because its elements never move when more are pushed, so earlier
		// m_data pointers stay valid. A vector would reallocate and leave them dangling.
		_qx_list_node_type* make(int value)
		{
			_qx_list_node_type* node = nullptr;
			EXPECT_EQ(qx_list_alloc_element(&_list, &node), QX_RESULT_OK);
			_values.push_back(value);
			node->m_data = &_values.back();
			return node;
		}

		// Appends nodes 0 .. count - 1.
		void fill(int count)
		{
			// A null reference with insert_after appends at the tail, so fill(3) gives 0, 1, 2
			// from head to tail.
			for (int i = 0; i < count; ++i)
				ASSERT_EQ(qx_list_insert_after(&_list, nullptr, make(i)), QX_RESULT_OK);
		}

		// The values from head to tail, after checking the links.
		std::vector<int> order()
		{
			EXPECT_EQ(qx_list_check(&_list), QX_RESULT_OK);
			std::vector<int> result;
			// The walk follows m_next from the head only. It is run after qx_list_check, so a
			// broken backward link is reported there rather than missed here.
			for (_qx_list_node_type* node = _list.m_head; node != nullptr; node = node->m_next)
				result.push_back(*static_cast<int*>(node->m_data));
			return result;
		}

		_qx_list_type _list;
		// This is the storage behind every node's m_data. It lives as long as the fixture, which
		// outlives the list.
		std::list<int> _values;
	};

	using Order = std::vector<int>;
}

// The index counts from the head, and the node ends up at that position. Index equal to the size
// appends at the tail, for example size 2 and index 2 gives {0,1,9}. Any larger index returns
// FALSE and leaves the list unchanged.
TEST_P(CoreList, InsertStartPlacesTheNodeAtItsIndexFromTheHead)
{
	struct Case { int size; uint32_t index; _qx_result_type result; Order expected; };
	const Case cases[] = {
		{0, 0, QX_RESULT_OK, {9}},
		{0, 1, QX_RESULT_FALSE, {}},
		{2, 0, QX_RESULT_OK, {9, 0, 1}},
		{2, 2, QX_RESULT_OK, {0, 1, 9}},
		{2, 3, QX_RESULT_FALSE, {0, 1}},
		{3, 1, QX_RESULT_OK, {0, 9, 1, 2}},
		{3, 2, QX_RESULT_OK, {0, 1, 9, 2}},
	};
	for (const Case& c : cases)
	{
		// The list is emptied between rows, without asking callbacks. This also disposes of the
		// nodes inserted by the previous row.
		ASSERT_EQ(qx_list_remove_all(&_list, false), QX_RESULT_OK);
		fill(c.size);
		_qx_list_node_type* node = make(9);
		EXPECT_EQ(qx_list_insert_start(&_list, c.index, node), c.result) << c.size << "/" << c.index;
		EXPECT_EQ(order(), c.expected) << c.size << "/" << c.index;
		// A refused node was never linked and is still owned by the test, so it is freed here.
		// Otherwise it would be left allocated.
		if (c.result != QX_RESULT_OK)
			qx_list_free_element(&_list, &node);
	}
}

// The index counts from the tail, and the node is placed with that many nodes behind it. With size
// 3: index 0 appends, giving {0,1,2,9}; index 1 gives {0,1,9,2}; index 3 puts it at the head;
// index 4 returns FALSE.
TEST_P(CoreList, InsertEndPlacesTheNodeBehindItsIndexFromTheTail)
{
	struct Case { int size; uint32_t index; _qx_result_type result; Order expected; };
	const Case cases[] = {
		{0, 0, QX_RESULT_OK, {9}},
		{0, 1, QX_RESULT_FALSE, {}},
		{3, 0, QX_RESULT_OK, {0, 1, 2, 9}},
		{3, 1, QX_RESULT_OK, {0, 1, 9, 2}},
		{3, 2, QX_RESULT_OK, {0, 9, 1, 2}},
		{3, 3, QX_RESULT_OK, {9, 0, 1, 2}},
		{3, 4, QX_RESULT_FALSE, {0, 1, 2}},
	};
	for (const Case& c : cases)
	{
		ASSERT_EQ(qx_list_remove_all(&_list, false), QX_RESULT_OK);
		fill(c.size);
		_qx_list_node_type* node = make(9);
		EXPECT_EQ(qx_list_insert_end(&_list, c.index, node), c.result) << c.size << "/" << c.index;
		EXPECT_EQ(order(), c.expected) << c.size << "/" << c.index;
		if (c.result != QX_RESULT_OK)
			qx_list_free_element(&_list, &node);
	}
}

TEST_P(CoreList, InsertBeforeAndAfterAReferenceOrTheEnds)
{
	_qx_list_node_type* middle = make(5);
	// With a null reference, insert_before goes to the head and insert_after to the tail. In an
	// empty list the single node becomes both head and tail.
	ASSERT_EQ(qx_list_insert_before(&_list, nullptr, middle), QX_RESULT_OK);  // into the empty list
	EXPECT_EQ(_list.m_head, middle);
	EXPECT_EQ(_list.m_tail, middle);
	ASSERT_EQ(qx_list_insert_before(&_list, nullptr, make(1)), QX_RESULT_OK);  // in front of the head
	ASSERT_EQ(qx_list_insert_after(&_list, nullptr, make(9)), QX_RESULT_OK);   // behind the tail
	ASSERT_EQ(qx_list_insert_before(&_list, middle, make(4)), QX_RESULT_OK);
	ASSERT_EQ(qx_list_insert_after(&_list, middle, make(6)), QX_RESULT_OK);
	EXPECT_EQ(order(), (Order{1, 4, 5, 6, 9}));
	uint32_t count = 0;
	EXPECT_EQ(qx_list_get_nodes_number(&_list, &count), QX_RESULT_OK);
	EXPECT_EQ(count, 5u);
	// A null node is an ERROR, which is distinct from the FALSE returned for an index that is out
	// of range.
	EXPECT_EQ(qx_list_insert_before(&_list, middle, nullptr), QX_RESULT_ERROR);
	EXPECT_EQ(qx_list_insert_after(&_list, middle, nullptr), QX_RESULT_ERROR);
	EXPECT_EQ(qx_list_insert_start(&_list, 0, nullptr), QX_RESULT_ERROR);
	EXPECT_EQ(qx_list_insert_end(&_list, 0, nullptr), QX_RESULT_ERROR);
}

// Linking a node twice, or unlinking one that is not in the list, would break the links.
TEST_P(CoreList, LinkedNodesCannotBeInsertedAgainNorForeignNodesRemoved)
{
	// The list detects whether a node is already linked. Re-inserting the head or an inner node is
	// refused, and so is removing a node that was never linked or using an unlinked node as the
	// reference.
	fill(3);
	_qx_list_node_type* head = _list.m_head;
	_qx_list_node_type* inner = head->m_next;
	EXPECT_EQ(qx_list_insert_after(&_list, nullptr, inner), QX_RESULT_ERROR);
	EXPECT_EQ(qx_list_insert_start(&_list, 0, head), QX_RESULT_ERROR);
	EXPECT_EQ(qx_list_insert_end(&_list, 0, head), QX_RESULT_ERROR);

	_qx_list_node_type* foreign = make(7);
	EXPECT_EQ(qx_list_remove(&_list, foreign), QX_RESULT_ERROR);
	_qx_list_node_type* refused = make(8);
	EXPECT_EQ(qx_list_insert_before(&_list, foreign, refused), QX_RESULT_ERROR);  // reference not in the list
	EXPECT_EQ(qx_list_free_element(&_list, &refused), QX_RESULT_OK);
	EXPECT_EQ(order(), (Order{0, 1, 2}));

	// A linked node is not freed under the list's feet.
	EXPECT_EQ(qx_list_free_element(&_list, &inner), QX_RESULT_ERROR);
	EXPECT_NE(inner, nullptr);
	EXPECT_EQ(qx_list_free_element(&_list, &foreign), QX_RESULT_OK);
	EXPECT_EQ(foreign, nullptr);

	// A removed node may be linked in again.
	EXPECT_EQ(qx_list_remove(&_list, inner), QX_RESULT_OK);
	EXPECT_EQ(qx_list_insert_after(&_list, nullptr, inner), QX_RESULT_OK);
	EXPECT_EQ(order(), (Order{0, 2, 1}));
}

TEST_P(CoreList, GettersOnEmptyAndFilledLists)
{
	// The pointer is preset to 1 so the test can tell whether a getter wrote to it. On an empty
	// list, head and tail report ERROR, while the positional getters report FALSE and write null.
	_qx_list_node_type* node = reinterpret_cast<_qx_list_node_type*>(1);
	EXPECT_EQ(qx_list_get_head(&_list, &node), QX_RESULT_ERROR);
	EXPECT_EQ(qx_list_get_tail(&_list, &node), QX_RESULT_ERROR);
	node = reinterpret_cast<_qx_list_node_type*>(1);
	EXPECT_EQ(qx_list_get_node_start(&_list, 0, &node), QX_RESULT_FALSE);
	EXPECT_EQ(node, nullptr);
	node = reinterpret_cast<_qx_list_node_type*>(1);
	EXPECT_EQ(qx_list_get_node_end(&_list, 0, &node), QX_RESULT_FALSE);
	EXPECT_EQ(node, nullptr);
	uint32_t count = 99;
	EXPECT_EQ(qx_list_get_nodes_number(&_list, &count), QX_RESULT_OK);
	EXPECT_EQ(count, 0u);

	fill(4);
	EXPECT_EQ(qx_list_get_head(&_list, &node), QX_RESULT_OK);
	EXPECT_EQ(*static_cast<int*>(node->m_data), 0);
	EXPECT_EQ(qx_list_get_tail(&_list, &node), QX_RESULT_OK);
	EXPECT_EQ(*static_cast<int*>(node->m_data), 3);
	// get_node_start counts from the head and get_node_end from the tail. In the list 0..3, index
	// i from the end holds 3 - i, so index 0 is 3 and index 3 is 0.
	for (uint32_t i = 0; i < 4; ++i)
	{
		ASSERT_EQ(qx_list_get_node_start(&_list, i, &node), QX_RESULT_TRUE);
		EXPECT_EQ(*static_cast<int*>(node->m_data), static_cast<int>(i));
		ASSERT_EQ(qx_list_get_node_end(&_list, i, &node), QX_RESULT_TRUE);
		EXPECT_EQ(*static_cast<int*>(node->m_data), static_cast<int>(3 - i));
	}
	// An index equal to the node count is the first out of range. It gives FALSE and nulls the
	// output pointer.
	EXPECT_EQ(qx_list_get_node_start(&_list, 4, &node), QX_RESULT_FALSE);
	EXPECT_EQ(node, nullptr);
	EXPECT_EQ(qx_list_get_node_end(&_list, 4, &node), QX_RESULT_FALSE);
}

TEST_P(CoreList, RemovalsByNodeAndByPosition)
{
	// Removing the only node must clear both head and tail. Because remove does not free, the test
	// frees the node itself.
	fill(1);
	_qx_list_node_type* only = _list.m_head;
	EXPECT_EQ(qx_list_remove(&_list, only), QX_RESULT_OK);
	EXPECT_EQ(_list.m_head, nullptr);
	EXPECT_EQ(_list.m_tail, nullptr);
	EXPECT_EQ(qx_list_free_element(&_list, &only), QX_RESULT_OK);

	fill(1);
	// A positional removal unlinks and disposes of the node in one step, so nothing is freed
	// afterwards. On an empty list both positional removals report FALSE, and remove with a null
	// node reports ERROR.
	EXPECT_EQ(qx_list_remove_node_start(&_list, 0, false), QX_RESULT_OK);
	EXPECT_EQ(_list.m_head, nullptr);
	EXPECT_EQ(_list.m_tail, nullptr);
	EXPECT_EQ(qx_list_remove_node_start(&_list, 0, false), QX_RESULT_FALSE);
	EXPECT_EQ(qx_list_remove_node_end(&_list, 0, false), QX_RESULT_FALSE);
	EXPECT_EQ(qx_list_remove(&_list, nullptr), QX_RESULT_ERROR);

	fill(5);
	// Tracing {0,1,2,3,4}: start index 1 removes 1; end index 0 removes the tail 4; end index 2 of
	// {0,2,3} removes 0. That leaves {2,3}, where start index 2 is past the end and gives FALSE.
	EXPECT_EQ(qx_list_remove_node_start(&_list, 1, false), QX_RESULT_OK);
	EXPECT_EQ(order(), (Order{0, 2, 3, 4}));
	EXPECT_EQ(qx_list_remove_node_end(&_list, 0, false), QX_RESULT_OK);
	EXPECT_EQ(order(), (Order{0, 2, 3}));
	EXPECT_EQ(qx_list_remove_node_end(&_list, 2, false), QX_RESULT_OK);
	EXPECT_EQ(order(), (Order{2, 3}));
	EXPECT_EQ(qx_list_remove_node_start(&_list, 2, false), QX_RESULT_FALSE);
	_qx_list_node_type* tail = _list.m_tail;
	EXPECT_EQ(qx_list_remove(&_list, tail), QX_RESULT_OK);
	EXPECT_EQ(order(), (Order{2}));
	EXPECT_EQ(qx_list_free_element(&_list, &tail), QX_RESULT_OK);
	EXPECT_EQ(qx_list_remove_all(&_list, false), QX_RESULT_OK);
	EXPECT_EQ(order(), Order{});
}

TEST_P(CoreList, LastErrorKeepsBothFormsAndCopiesOut)
{
	// Conversion between the narrow and wide forms follows the C locale, so a UTF-8 locale is set
	// for the test. The previous locale is restored at the end.
	const std::string previous = setlocale(LC_ALL, nullptr);
	ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);

	// The narrow setter also stores a wide form. The two UTF-8 bytes of e-acute become one wide
	// character.
	EXPECT_EQ(qx_list_set_last_error_a(&_list, 17, "caf\xC3\xA9"), QX_RESULT_OK);
	EXPECT_EQ(_list.m_last_error.m_code, 17);
	EXPECT_STREQ(_list.m_last_error.m_message, "caf\xC3\xA9");
	EXPECT_EQ(std::wstring(_list.m_last_error.m_message_w), L"caf\u00E9");

	_qx_list_last_error_type* copy = nullptr;
	// The copy is allocated for the caller, who releases it with delete_last_error. That call
	// nulls the pointer, and a second delete on the null pointer is an ERROR.
	ASSERT_EQ(qx_list_get_last_error(&_list, &copy), QX_RESULT_OK);
	EXPECT_EQ(copy->m_code, 17);
	EXPECT_STREQ(copy->m_message, "caf\xC3\xA9");
	EXPECT_EQ(qx_list_delete_last_error(&copy), QX_RESULT_OK);
	EXPECT_EQ(copy, nullptr);
	EXPECT_EQ(qx_list_delete_last_error(&copy), QX_RESULT_ERROR);

	// The wide setter fills the narrow form too: the euro sign becomes its three UTF-8 bytes.
	EXPECT_EQ(qx_list_set_last_error_w(&_list, -3, L"\u20AC sign"), QX_RESULT_OK);
	EXPECT_EQ(_list.m_last_error.m_code, -3);
	EXPECT_STREQ(_list.m_last_error.m_message, "\xE2\x82\xAC sign");

	// Long messages keep at most 2046 characters.
	const std::string long_text(3000, 'm');
	// Both the narrow and the wide setter cut a 3000-character message to 2046 characters, and the
	// other form ends up the same length.
	EXPECT_EQ(qx_list_set_last_error_a(&_list, 1, long_text.c_str()), QX_RESULT_OK);
	EXPECT_EQ(std::string(_list.m_last_error.m_message), long_text.substr(0, 2046));
	EXPECT_EQ(wcslen(_list.m_last_error.m_message_w), 2046u);
	const std::wstring long_wide(3000, L'w');
	EXPECT_EQ(qx_list_set_last_error_w(&_list, 2, long_wide.c_str()), QX_RESULT_OK);
	EXPECT_EQ(std::wstring(_list.m_last_error.m_message_w), long_wide.substr(0, 2046));
	EXPECT_EQ(strlen(_list.m_last_error.m_message), 2046u);

	// A cut inside a character keeps both forms to the complete characters.
	const std::string cut_text = std::string(2045, 'c') + "\xE2\x82\xAC";
	// Here 2045 'c's plus the three-byte euro make 2048 bytes. The cut at 2046 lands inside the
	// euro, so its partial bytes are dropped and both forms keep exactly 2045 characters.
	EXPECT_EQ(qx_list_set_last_error_a(&_list, 3, cut_text.c_str()), QX_RESULT_OK);
	EXPECT_EQ(std::string(_list.m_last_error.m_message), std::string(2045, 'c'));
	EXPECT_EQ(wcslen(_list.m_last_error.m_message_w), 2045u);

	// Clearing resets the code to 0 and leaves both message forms empty.
	EXPECT_EQ(qx_list_clear_last_error(&_list), QX_RESULT_OK);
	EXPECT_EQ(_list.m_last_error.m_code, 0);
	EXPECT_STREQ(_list.m_last_error.m_message, "");
	EXPECT_EQ(_list.m_last_error.m_message_w[0], L'\0');

	setlocale(LC_ALL, previous.c_str());
}

// Every CoreList test runs twice, once without the lock and once with it, named Plain and Sync.
INSTANTIATE_TEST_SUITE_P(Modes, CoreList, ::testing::Values(uint64_t{0}, QX_LIST_SYNC),
	[](const ::testing::TestParamInfo<uint64_t>& info) { return info.param == 0 ? "Plain" : "Sync"; });

namespace
{
	// Callbacks that count their calls and refuse the nodes marked to be kept.
	struct CallbackLog
	{
		// Incremented on every call of on_alloc, whether or not the node is accepted.
		int allocs = 0;
		int frees = 0;
		// While set, on_alloc refuses every node.
		bool refuse_alloc = false;
		// Values whose nodes on_free refuses.
		std::set<int> keep;
	};
	// The callbacks are plain function pointers with no context argument, so their state is
	// global. SetUp resets it for each test.
	CallbackLog g_log;

	bool on_alloc(_qx_list_type*, _qx_list_node_type* node)
	{
		++g_log.allocs;
		return node != nullptr && !g_log.refuse_alloc;
	}

	bool on_free(_qx_list_type*, _qx_list_node_type* node)
	{
		++g_log.frees;
		// The callback reads the node's int, so any node freed under callbacks must have m_data
		// set. Returning false refuses the free.
		return g_log.keep.count(*static_cast<int*>(node->m_data)) == 0;
	}

	class CoreListCallbacks: public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			g_log = CallbackLog();
			// Both the lock and callbacks are enabled, and five nodes 0..4 are appended. Each test
			// therefore starts with five alloc calls already counted.
			ASSERT_EQ(qx_list_init(&_list, QX_LIST_SYNC | QX_LIST_CALLBACKS, on_alloc, on_free), QX_RESULT_OK);
			for (int i = 0; i < 5; ++i)
			{
				_qx_list_node_type* node = nullptr;
				ASSERT_EQ(qx_list_alloc_element(&_list, &node), QX_RESULT_OK);
				_values[i] = i;
				node->m_data = &_values[i];
				ASSERT_EQ(qx_list_insert_after(&_list, nullptr, node), QX_RESULT_OK);
			}
		}

		void TearDown() override
		{
			// The refusal set is emptied so that closing with callbacks can dispose of every
			// remaining node. Otherwise close would report ERROR, as
			// RefusalStopsRemoveAllAndLeavesAValidList shows.
			g_log.keep.clear();
			EXPECT_EQ(qx_list_close(&_list, true), QX_RESULT_OK);
		}

		std::vector<int> order()
		{
			EXPECT_EQ(qx_list_check(&_list), QX_RESULT_OK);
			std::vector<int> result;
			for (_qx_list_node_type* node = _list.m_head; node != nullptr; node = node->m_next)
				result.push_back(*static_cast<int*>(node->m_data));
			return result;
		}

		_qx_list_type _list;
		int _values[5];
	};
}

TEST(CoreListInit, CallbacksAreRequiredWithTheirFlagAndNullListIsRefused)
{
	_qx_list_type list;
	// Filling the record with 0x5A makes it visible whether a refused init wrote anything. With
	// the callbacks flag, a missing callback is refused and the flags keep the fill pattern.
	memset(&list, 0x5A, sizeof(list));
	EXPECT_EQ(qx_list_init(&list, QX_LIST_CALLBACKS, on_alloc, nullptr), QX_RESULT_ERROR);
	EXPECT_EQ(qx_list_init(&list, QX_LIST_CALLBACKS, nullptr, on_free), QX_RESULT_ERROR);
	EXPECT_EQ(list.m_flags, 0x5A5A5A5A5A5A5A5Aull);  // untouched
	EXPECT_EQ(qx_list_init(nullptr, 0, nullptr, nullptr), QX_RESULT_ERROR);
	// Without the flag the callbacks are not stored.
	EXPECT_EQ(qx_list_init(&list, 0, on_alloc, on_free), QX_RESULT_OK);
	EXPECT_EQ(list.m_alloc_callback, nullptr);
	EXPECT_EQ(qx_list_close(&list, true), QX_RESULT_OK);
	// A second close on a record that was already closed still returns OK.
	EXPECT_EQ(qx_list_close(&list, true), QX_RESULT_OK);  // a zeroed record closes again
}

TEST_F(CoreListCallbacks, AllocCallbackSeesEveryNodeAndMayRefuse)
{
	EXPECT_EQ(g_log.allocs, 5);
	g_log.refuse_alloc = true;
	_qx_list_node_type* node = nullptr;
	// A refused allocation returns ERROR but still hands out the node, and the caller must free
	// it. m_data is set first because on_free dereferences it.
	EXPECT_EQ(qx_list_alloc_element(&_list, &node), QX_RESULT_ERROR);
	ASSERT_NE(node, nullptr);  // allocated all the same; the caller frees it
	int value = 7;
	node->m_data = &value;
	EXPECT_EQ(qx_list_free_element(&_list, &node), QX_RESULT_OK);
}

TEST_F(CoreListCallbacks, RefusedNodeOfAPositionalRemovalStaysLinked)
{
	// With keep {2}, start index 2 and end index 2 both reach value 2 in the five-node list (from
	// the tail: 4, 3, 2). Both removals are refused with ERROR and the node stays linked, while
	// end index 0 reaches 4 and is accepted.
	g_log.keep = {2};
	EXPECT_EQ(qx_list_remove_node_start(&_list, 2, true), QX_RESULT_ERROR);
	EXPECT_EQ(order(), (Order{0, 1, 2, 3, 4}));
	EXPECT_EQ(qx_list_remove_node_end(&_list, 2, true), QX_RESULT_ERROR);
	EXPECT_EQ(order(), (Order{0, 1, 2, 3, 4}));
	EXPECT_EQ(qx_list_remove_node_end(&_list, 0, true), QX_RESULT_OK);
	EXPECT_EQ(order(), (Order{0, 1, 2, 3}));
	// Without asking, the node goes.
	int asked = g_log.frees;
	EXPECT_EQ(qx_list_remove_node_start(&_list, 2, false), QX_RESULT_OK);
	EXPECT_EQ(g_log.frees, asked);
	EXPECT_EQ(order(), (Order{0, 1, 3}));
}

TEST_F(CoreListCallbacks, RefusalStopsRemoveAllAndLeavesAValidList)
{
	// remove_all works from the tail and stops at the first refusal. It accepts 4 and 3, is
	// refused by 2, and never reaches 1 or 0, which gives three free calls.
	g_log.keep = {2};
	EXPECT_EQ(qx_list_remove_all(&_list, true), QX_RESULT_ERROR);
	EXPECT_EQ(order(), (Order{0, 1, 2}));  // 4 and 3 went first, from the tail
	EXPECT_EQ(g_log.frees, 3);

	// Closing cannot drop the refused node: the list stays open and usable.
	EXPECT_EQ(qx_list_close(&_list, true), QX_RESULT_ERROR);
	EXPECT_EQ(order(), (Order{0, 1, 2}));
	_qx_list_node_type* node = nullptr;
	EXPECT_EQ(qx_list_get_node_start(&_list, 2, &node), QX_RESULT_TRUE);

	// Unlinking with remove is not subject to the callback, but freeing the node is. The free
	// succeeds only once 2 is no longer kept.
	_qx_list_node_type* refused = _list.m_tail;
	EXPECT_EQ(qx_list_remove(&_list, refused), QX_RESULT_OK);
	EXPECT_EQ(qx_list_free_element(&_list, &refused), QX_RESULT_ERROR);  // still refused
	EXPECT_NE(refused, nullptr);
	g_log.keep.clear();
	EXPECT_EQ(qx_list_free_element(&_list, &refused), QX_RESULT_OK);
	EXPECT_EQ(order(), (Order{0, 1}));
}

TEST_F(CoreListCallbacks, CallbacksMayUseTheListUnderItsLock)
{
	// The lock is recursive: a callback running inside an operation may call another.
	static uint32_t seen_count = 0;
	// The free callback calls back into the same list while an operation on it holds the lock.
	// With a non-recursive lock this would deadlock. seen_count is static so the capture-less
	// lambda can convert to a function pointer.
	_qx_list_type other;
	ASSERT_EQ(qx_list_init(&other, QX_LIST_SYNC | QX_LIST_CALLBACKS, on_alloc,
		[](_qx_list_type* list, _qx_list_node_type*) {
			return qx_list_get_nodes_number(list, &seen_count) == QX_RESULT_OK;
		}), QX_RESULT_OK);
	_qx_list_node_type* node = nullptr;
	ASSERT_EQ(qx_list_alloc_element(&other, &node), QX_RESULT_OK);
	ASSERT_EQ(qx_list_insert_after(&other, nullptr, node), QX_RESULT_OK);
	EXPECT_EQ(qx_list_remove_node_start(&other, 0, true), QX_RESULT_OK);
	// A count of 1 shows the callback ran before the node was unlinked.
	EXPECT_EQ(seen_count, 1u);  // asked while the node was still linked
	EXPECT_EQ(qx_list_close(&other, true), QX_RESULT_OK);
}

TEST(CoreListSync, PositionalGettersWaitForTheLock)
{
	_qx_list_type list;
	ASSERT_EQ(qx_list_init(&list, QX_LIST_SYNC, nullptr, nullptr), QX_RESULT_OK);
	_qx_list_node_type* node = nullptr;
	ASSERT_EQ(qx_list_alloc_element(&list, &node), QX_RESULT_OK);
	ASSERT_EQ(qx_list_insert_after(&list, nullptr, node), QX_RESULT_OK);

	// The main thread takes the list's own lock directly, so the reader's getters must wait for
	// it.
	ASSERT_EQ(qx_sync_type_lock(&list.m_sync), QX_RESULT_OK);
	std::atomic<int> done{0};
	std::thread reader([&] {
		_qx_list_node_type* found = nullptr;
		qx_list_get_node_start(&list, 0, &found);
		done = 1;
		qx_list_get_node_end(&list, 0, &found);
		done = 2;
	});
	// While the lock is held elsewhere, the getter does not return.
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
	while (done == 0 && std::chrono::steady_clock::now() < until)
		std::this_thread::yield();
	// After about 100 ms the reader has still not returned from the first getter. This shows it
	// blocked, although it rests on timing. Once the lock is released, both getters complete and
	// done reaches 2.
	EXPECT_EQ(done, 0);
	ASSERT_EQ(qx_sync_type_unlock(&list.m_sync), QX_RESULT_OK);
	reader.join();
	EXPECT_EQ(done, 2);
	EXPECT_EQ(qx_list_close(&list, false), QX_RESULT_OK);
}

TEST(CoreListSync, ConcurrentInsertsRemovalsAndWalksKeepTheListWhole)
{
	_qx_list_type list;
	ASSERT_EQ(qx_list_init(&list, QX_LIST_SYNC, nullptr, nullptr), QX_RESULT_OK);
	// Even threads insert at the head and odd threads at the tail. Every tenth iteration (i % 10
	// == 9) removes the tail, 50 times per thread, so 4 × (500 − 50) = 1800 nodes remain. Each
	// thread has always inserted more than it removed, so every removal finds a node.
	constexpr int threads = 4;
	constexpr int per_thread = 500;
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; ++t)
	{
		workers.emplace_back([&list, t] {
			for (int i = 0; i < per_thread; ++i)
			{
				_qx_list_node_type* node = nullptr;
				qx_list_alloc_element(&list, &node);
				if (t % 2 == 0)
					qx_list_insert_start(&list, 0, node);
				else
					qx_list_insert_end(&list, 0, node);
				_qx_list_node_type* found = nullptr;
				// The indexes may be out of range early on and the results are ignored. These
				// getters only walk the list while other threads change it.
				qx_list_get_node_start(&list, static_cast<uint32_t>(i % 7), &found);
				qx_list_get_node_end(&list, static_cast<uint32_t>(i % 5), &found);
				if (i % 10 == 9)
					qx_list_remove_node_end(&list, 0, false);
			}
		});
	}
	for (std::thread& worker : workers)
		worker.join();
	uint32_t count = 0;
	EXPECT_EQ(qx_list_get_nodes_number(&list, &count), QX_RESULT_OK);
	EXPECT_EQ(count, static_cast<uint32_t>(threads * (per_thread - per_thread / 10)));
	EXPECT_EQ(qx_list_check(&list), QX_RESULT_OK);
	EXPECT_EQ(qx_list_close(&list, false), QX_RESULT_OK);
}
