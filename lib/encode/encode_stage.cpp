// The encoder's state in the session, and its reset at start-up.
#include "encode/encode.h"

#include "encode/encoder.h"

using namespace quell::encode;

namespace quell::encode {

EncodeStage &encoder() { return session().stage<EncodeStage>(quell::Stage::Encode); }

} // namespace quell::encode

// Called at start-up: forget a split that an earlier run left unfinished.
void UUEncodeReset()
{
    EncodeStage &stage = encoder();
    stage.partial.release();
    stage.prep.release();
    stage.yencPrep.release();
    stage.protectedFiles.clear();
    // Each start-up finds the line buffers zero-filled, as new ones.
    stage.encodeIn.fill(0);
    stage.encodeLine.fill(0);
}
