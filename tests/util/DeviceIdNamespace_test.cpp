// The device id of a machine whose interfaces come and go: run in a network
// namespace of its own (with its own view of /sys), where interfaces are added
// for real between two computations of the id.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/TestPrefix.h"

namespace {

// $0 is the helper, $1 the file the ids go to. Every interface here is made in
// software; the first pair stands for the machine's adapter.
constexpr const char* kScript =
    "set -e; mount -t sysfs sysfs /sys; "
    "ip link add vkmain0 address 02:00:00:00:00:10 type veth peer name vkmain1 address 02:00:00:00:00:11; "
    "ip link set vkmain0 up; ip link set vkmain1 up; "
    "\"$0\" deviceid 5 \"$1\"; "
    // Down, virtual, and virtual and up: none of them may change the id.
    "ip link add vkdown0 address 02:00:00:00:00:20 type veth peer name vkdown1 address 02:00:00:00:00:21; "
    "ip link add vkbr0 address 02:00:00:00:00:30 type bridge; ip link set vkbr0 up; "
    "ip link add vkvpn0 address 02:00:00:00:00:40 type veth peer name vkvpn1 address 02:00:00:00:00:41; "
    "ip link set vkvpn0 up; ip link set vkvpn1 up; "
    "\"$0\" deviceid 5 \"$1\"; \"$0\" deviceid 10 \"$1\"";

TEST(DeviceIdInANamespace, AddingDownOrVirtualInterfacesKeepsTheId) {
    if (std::system("unshare -nm true 2>/dev/null") != 0) {
        GTEST_SKIP() << "network namespaces cannot be made here";
    }
    TestPrefix prefix;
    const std::string ids = prefix.Root() + "/ids";
    const std::string command =
        std::string("unshare -nm sh -c '") + kScript + "' '" VK_CHILD_HELPER "' '" + ids + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Computed afresh by each process: the same adapter each time, whatever the
    // system's version. (A veth peer is made first, so vkmain1 comes first.)
    EXPECT_EQ(TestPrefix::ReadHostFile(ids), "020000000011\n020000000011\n020000000011\n");
}

}  // namespace
