// The names of the data files of a folder in list order: first the ".hdr"
// and ".hdrx" files, then the ".quv" and ".quvx" files (extensions compared
// exactly, letter case included), each group sorted by name (byte order
// after ASCII upper-casing, then the bytes themselves), so that every
// platform lists a store the same way.
//
// Enumerating and sorting a large folder takes a while, so the names are
// kept from one call to the next and used again as long as the folder's own
// stamp (which changes whenever an entry is added, removed or renamed) is
// the one they were enumerated under and had settled then.
//
// Thread safety: any number of threads may call these at once; the lists
// handed out are never changed.
#pragma once

#include <cstddef>
#include <memory>

#include "catalogue/name_list.h"
#include "platform/platform.h"
#include "storage/working_folder.h"

namespace sqv64 {

// The names in list order. `opened` is the folder opened, which tells the
// folder's stamp; without it (nullptr) the folder is enumerated every time.
std::shared_ptr<const NameList> DataFileNames(const WorkingFolder& folder,
                                              platform::Folder* opened);

// The number of data files in the folder, by their names alone (none is
// read, so unreadable files count too).
std::size_t CountDataFiles(const WorkingFolder& folder);

}  // namespace sqv64
