#pragma once
// Where a program keeps its data: its settings file, the day's result log,
// the limitation table, the write/read test file and its work folders.
//
// A program run from where it was built (or copied, or linked) keeps them
// beside its program file. An installed program's folder (/usr/bin,
// /usr/local/bin) holds the programs of the whole system, only root writes
// it, and files left there belong to no package: an installed program keeps
// its data in a state folder of its own instead, /var/lib/krv857x/<program>,
// which the package makes and gives to the station's group.
#include <string>

namespace krv {

// The data folder of the program whose executable is `executablePath`.
std::string programDataFolder(const std::string& executablePath);

// Why this process may not write files into `folder`, in words for the
// operator (what is missing: the folder, or the right to write it); empty
// when it may.
std::string folderWriteProblem(const std::string& folder);

}  // namespace krv
