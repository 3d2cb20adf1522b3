#pragma once
// The names of the diskpart scripts the partition step writes into the
// current folder. Two programs may share that folder (two windows of a
// station, or stations on one network folder): each process names its
// scripts with its own id, so one never replaces or deletes another's.
#include <string>

// "DiskPartTarget<N>-<process id>.sc" for physical drive N.
std::string strDiskPartScriptName(int nPhysicalDrive);

// The file Start makes and removes to learn that the folder takes the
// scripts: "DiskPartTarget-<process id>.check".
std::string strDiskPartProbeName();
