/*
 * Starts, grows and ends the byte buffer that coded output is appended to, over caller memory or
 * an owned block; growth copies the written bytes into a larger owned block and leaves the
 * caller's memory unfreed.
 */
#include "kovalt_max7/rt/kovalt_coded_output.h"

#include "kovalt_max7/rt/kovalt_memory.h"

#include <cstring>

namespace kovalt {

bool BeginCodedOutput(coded_output& Output, uint8_t* Memory, size_t InitialCapacity) {
    Output = {};
    if (Memory) {
        Output.Data = Memory;
        Output.Capacity = InitialCapacity;
        Output.External = true;
        return true;
    }
    Output.Data = static_cast<uint8_t*>(KOVALT_ALLOCATE(static_cast<int64_t>(InitialCapacity)));
    if (!Output.Data) {
        Output.Failed = true;
        return false;
    }
    Output.Capacity = InitialCapacity;
    return true;
}

void EndCodedOutput(coded_output& Output) {
    if (!Output.External) {
        KOVALT_DEALLOCATE(Output.Data);
    }
    Output = {};
}

bool GrowCodedOutput(coded_output& Output, size_t Extra) {
    if (Output.Failed) {
        return false;
    }
    size_t Needed = Output.Size + Extra;
    if (Needed <= Output.Capacity) {
        return true;
    }
    size_t NewCapacity = Output.Capacity + Output.Capacity / 2 + 4096;
    // The step is half the capacity plus 4096, so 8192 grows to 16384; a request beyond that sets
    // the size itself.
    if (NewCapacity < Needed) {
        NewCapacity = Needed;
    }
    auto* NewData = static_cast<uint8_t*>(KOVALT_ALLOCATE(static_cast<int64_t>(NewCapacity)));
    if (!NewData) {
        Output.Failed = true;
        return false;
    }
    if (Output.Size) {
        std::memcpy(NewData, Output.Data, Output.Size);
    }
    if (!Output.External) {
        KOVALT_DEALLOCATE(Output.Data);
    }
    Output.Data = NewData;
    Output.Capacity = NewCapacity;
    // The new block is owned, so EndCodedOutput must free it even when the output began in caller
    // memory.
    Output.External = false;
    return true;
}

} // namespace kovalt
