// `mdb verify` is pointed at whatever file someone wants checked: the reader must list what
// is wrong with any bytes and never read outside them, whatever the packet table claims.
#include <cstdint>
#include <vector>

#include "drovik/MDB_Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    MDBReadFile File;
    MDB_ReadBytes(std::vector<uint8_t>(Data, Data + Size), File);
    return 0;
}
