//
// test_core_list_check.cpp
//
// The linked list's check on lists whose links were broken by hand: every
// broken invariant is reported, with and without the lock, and the list is
// whole again once the links are mended.
//

#include "qx_common.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace
{
	// A list of three nodes a <-> b <-> c.
	struct Three
	{
		_qx_list_type*      list;
		_qx_list_node_type* a;
		_qx_list_node_type* b;
		_qx_list_node_type* c;
	};

	// One way of breaking the links.
	struct BrokenCase
	{
		const char* name;
		void (*breakLinks)(Three& three);
	};

	void PrintTo(const BrokenCase& c, std::ostream* os)
	{
		*os << c.name;
	}

	const BrokenCase kBrokenCases[] = {
		{"HeadWithoutTail", [] (Three& t) { t.list->m_tail = nullptr; }},
		{"TailWithoutHead", [] (Three& t) { t.list->m_head = nullptr; }},
		{"HeadWithAPrevious", [] (Three& t) { t.a->m_prev = t.c; }},
		{"NextPointsElsewhereBack", [] (Three& t) { t.b->m_prev = t.c; }},
		{"NextPointsNowhereBack", [] (Three& t) { t.c->m_prev = nullptr; }},
		{"ForwardWalkEndsBeforeTheTail", [] (Three& t) { t.list->m_tail = t.b; }},
		{"ForwardWalkEndsPastTheTail", [] (Three& t) { t.b->m_next = nullptr; t.list->m_tail = t.a; }},
		{"TailWithANext", [] (Three& t) { t.c->m_next = t.a; }},
		{"HeadNotFirst", [] (Three& t) { t.list->m_head = t.b; }},
		{"ASelfLoop", [] (Three& t) { t.b->m_next = t.b; t.b->m_prev = t.b; }},
	};

	class CoreListCheck: public ::testing::TestWithParam<BrokenCase>
	{
	};
}

TEST_P(CoreListCheck, ReportsTheBrokenListUntilItIsMended)
{
	for (uint64_t flags: {uint64_t{0}, QX_LIST_SYNC})
	{
		SCOPED_TRACE(flags == 0 ? "without lock" : "with lock");
		_qx_list_type list;
		ASSERT_EQ(qx_list_init(&list, flags, nullptr, nullptr), QX_RESULT_OK);
		_qx_list_node_type* nodes[3] = {nullptr, nullptr, nullptr};
		for (auto& node: nodes)
		{
			ASSERT_EQ(qx_list_alloc_element(&list, &node), QX_RESULT_OK);
			ASSERT_EQ(qx_list_insert_after(&list, nullptr, node), QX_RESULT_OK);
		}
		ASSERT_EQ(qx_list_check(&list), QX_RESULT_OK);

		// Every link the case may touch, to mend them afterwards.
		_qx_list_node_type* const saved_head = list.m_head;
		_qx_list_node_type* const saved_tail = list.m_tail;
		const _qx_list_node_type saved_nodes[3] = {*nodes[0], *nodes[1], *nodes[2]};

		Three three{&list, nodes[0], nodes[1], nodes[2]};
		GetParam().breakLinks(three);
		EXPECT_EQ(qx_list_check(&list), QX_RESULT_ERROR);
		// The check only reads: it reports the same a second time.
		EXPECT_EQ(qx_list_check(&list), QX_RESULT_ERROR);

		list.m_head = saved_head;
		list.m_tail = saved_tail;
		for (int i = 0; i < 3; ++i)
			*nodes[i] = saved_nodes[i];
		EXPECT_EQ(qx_list_check(&list), QX_RESULT_OK);
		EXPECT_EQ(qx_list_close(&list, false), QX_RESULT_OK);
	}
}

INSTANTIATE_TEST_SUITE_P(Breaks, CoreListCheck, ::testing::ValuesIn(kBrokenCases),
	[] (const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// A list of one node: it must be head and tail and have no neighbours.
TEST(CoreListCheck, OneNodeListWithANeighbourIsBroken)
{
	_qx_list_type list;
	ASSERT_EQ(qx_list_init(&list, 0, nullptr, nullptr), QX_RESULT_OK);
	_qx_list_node_type* node = nullptr;
	ASSERT_EQ(qx_list_alloc_element(&list, &node), QX_RESULT_OK);
	ASSERT_EQ(qx_list_insert_after(&list, nullptr, node), QX_RESULT_OK);
	EXPECT_EQ(qx_list_check(&list), QX_RESULT_OK);

	node->m_next = node;
	EXPECT_EQ(qx_list_check(&list), QX_RESULT_ERROR);
	node->m_next = nullptr;
	node->m_prev = node;
	EXPECT_EQ(qx_list_check(&list), QX_RESULT_ERROR);
	node->m_prev = nullptr;
	EXPECT_EQ(qx_list_check(&list), QX_RESULT_OK);

	EXPECT_EQ(qx_list_check(nullptr), QX_RESULT_ERROR);
	EXPECT_EQ(qx_list_close(&list, false), QX_RESULT_OK);
}
