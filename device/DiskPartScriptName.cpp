/*
 * Both names join a fixed stem with this process's id from getpid; the script name also carries
 * the physical drive number.
 */
#include "device/DiskPartScriptName.h"

#include <unistd.h>

#include <cstdio>

std::string strDiskPartScriptName(int nPhysicalDrive)
{
    char szName[64];
    std::snprintf(szName, sizeof szName, "%s%d-%d.%s", "DiskPartTarget", nPhysicalDrive, static_cast<int>(::getpid()),
                  "sc");
    return szName;
}

std::string strDiskPartProbeName()
{
    return "DiskPartTarget-" + std::to_string(::getpid()) + ".check";
}
