//
// qx_trasko_recv_state.cpp
//

#include "qx_trasko_recv_state.h"

#include "qx_trasko_lib.h"

namespace
{
	using S = QXReceiverState;
	using E = QXReceiverEvent;

	// In the order of QXReceiverState.
	const QXReceiverStateTraits QX_STATE_TRAITS[] =
	{
		//  code                        status               data   wait   open   ends
		{QX_TRASKO_FNO_STATUS,       QX_SEND_FILE_FOK,    false, true,  false, false}, // awaiting_code
		{QX_TRASKO_FHEADER,          QX_SEND_FILE_FOK,    true,  true,  true,  false}, // file_announced
		{QX_SEND_FILE_FDATA,         QX_SEND_FILE_FOK,    true,  false, true,  false}, // receiving_data
		{QX_TRASKO_FNO_STATUS,       QX_SEND_FILE_FOK,    false, false, true,  false}, // data_complete
		{QX_SEND_FILE_FFINISHED,     QX_SEND_FILE_FOK,    false, true,  false, false}, // file_ended
		{QX_SEND_FILE_FFINISHED_ALL, QX_SEND_FILE_FOK,    false, true,  false, true},  // batch_ended
		{QX_SEND_FILE_FERROR,        QX_SEND_FILE_FERROR, false, true,  false, true},  // failed
	};

	// Every change that is not failed; none keeps the state.
	struct Transition
	{
		// The state the change applies in, the event that triggers it and the state it leads to.
		S from;
		E event;
		S to;
	};

	const Transition QX_TRANSITIONS[] =
	{
		{S::awaiting_code,  E::header,     S::file_announced},
		{S::awaiting_code,  E::batch_end,  S::batch_ended},
		{S::file_announced, E::piece,      S::receiving_data},
		{S::file_announced, E::last_piece, S::data_complete},
		{S::receiving_data, E::piece,      S::receiving_data},
		{S::receiving_data, E::last_piece, S::data_complete},
		{S::data_complete,  E::file_end,   S::file_ended},
		// A file without its end of file is not confirmed.
		{S::data_complete,  E::batch_end,  S::batch_ended},
		{S::file_ended,     E::header,     S::file_announced},
		{S::file_ended,     E::batch_end,  S::batch_ended},
	};
}

const QXReceiverStateTraits& qx_receiver_state_traits(QXReceiverState state)
{
	// Indexes the table by the state's underlying value, so the rows must stay in the enum's
	// order.
	return QX_STATE_TRAITS[static_cast<int>(state)];
}

QXReceiverState qx_receiver_next_state(QXReceiverState state, QXReceiverEvent event)
{
	// States whose ends column is true, batch_ended and failed, never change again.
	if (qx_receiver_state_traits(state).ends)
		return state;
	// No event leaves the state as it is, even in the middle of a file.
	if (event == E::none)
		return state;
	for (const Transition& transition : QX_TRANSITIONS)
	{
		if (transition.from == state && transition.event == event)
			return transition.to;
	}
	// A pair absent from the table fails, for example a piece while awaiting_code. The state then
	// stays failed, since that state ends.
	return S::failed;
}

bool qx_receiver_event_answered(QXReceiverEvent event)
{
	// Only a header, an end of file and an end of batch are answered; pieces, last pieces and none
	// are not.
	return event == E::header || event == E::file_end || event == E::batch_end;
}
