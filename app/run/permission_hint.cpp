#include "app/run/permission_hint.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace app {

namespace {

bool in_group(gid_t group)
{
    if (::getegid() == group) return true;
    int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    count = ::getgroups(count, groups.data());
    return count > 0 && std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

} // namespace

std::string permission_hint(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";
    const group* owner = ::getgrgid(st.st_gid);
    const std::string name = owner ? owner->gr_name : std::to_string(st.st_gid);
    const bool group_may = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!group_may || st.st_gid == 0)
        return path + " is open to its owner only; scopetest --list shows the serial devices";
    if (in_group(st.st_gid))
        return path + " belongs to group " + name +
               ", which this session has; scopetest --list shows who holds each device";
    return path + " belongs to group " + name + ": join it with 'sudo usermod -aG " + name +
           " $USER' and log in again; scopetest --list shows the serial devices";
}

} // namespace app
