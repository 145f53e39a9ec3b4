// The encoder's state in the session, and its reset at start-up.
#include "encode/encode.h"

#include "encode/encoder.h"

using namespace quell::encode;
using quell::line_encoder::failedErrno;
using quell::line_encoder::hasLengthChar;
using quell::line_encoder::isEncodable;

namespace quell::encode {

EncodeStage &encoder() { return session().stage<EncodeStage>(quell::Stage::Encode); }
PartialState &partial() { return encoder().partial; }
PrepState &prep() { return encoder().prep; }
std::set<PlatFileKey> &protectedFiles() { return encoder().protectedFiles; }
YencPrepState &yencPrep() { return encoder().yencPrep; }

} // namespace quell::encode

// Called at start-up: forget a split that an earlier run left unfinished.
void UUEncodeReset()
{
    dropPartialState();
    dropPrepState();
    dropYencPrep();
    protectedFiles().clear();
}
