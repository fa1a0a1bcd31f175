//
// qx_trasko_temp_name.cpp
//
// Transfer layer: the name form of the hidden files written before they are
// renamed into place.
//

#include "qx_trasko_temp_name.h"

#include <cstdio>

#include "qx_trasko_lib.h"

std::string qx_receiver_temp_name(int pid, unsigned long number)
{
	return format_string(".qx_trasko_recv_%d_%lu.part", pid, number);
}

bool qx_receiver_temp_pid(const std::string& name, int& pid)
{
	unsigned long number = 0;
	int end = 0;
	if (std::sscanf(name.c_str(), ".qx_trasko_recv_%d_%lu.part%n", &pid, &number, &end) != 2)
		return false;
	return pid > 0 && static_cast<size_t>(end) == name.size()
		&& name == qx_receiver_temp_name(pid, number);
}

bool qx_is_receiver_temp_name(const std::string& name)
{
	int pid = 0;
	return qx_receiver_temp_pid(name, pid);
}
