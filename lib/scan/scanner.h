// The scanner's entry points: header lines and blocks, encoded-data
// detection, and the part scanner.
#ifndef QUELL_SCAN_SCANNER_H
#define QUELL_SCAN_SCANNER_H

#include "quell.h"
#include "session/library.h"

// What UUClassifyHeader finds a line to begin.
constexpr int HEADER_NONE = 0;
constexpr int HEADER_MAIL = 1; // a mail or news header, or a folder's "From " line
constexpr int HEADER_MIME = 2; // a MIME header

// Where UUDetectEncoded stopped reading a body.
constexpr int DETECT_FAILED = -1;        // read error, cancel, or no input
constexpr int DETECT_BODY_GOES_ON = 0;   // at the end of input or of the data
constexpr int DETECT_NEXT_MESSAGE = 1;   // at the header lines of the next message
constexpr int DETECT_AT_BOUNDARY = 2;    // at the boundary line (or a field repeating it)

int UULineIsBlank(const char *line);
int UUClassifyHeader(const char *line);
char *UUReadHeaderField(QStream *in, const char *firstLine);
char *UUExtractParam(const char *position);
HeaderInfo *UUStoreHeaderField(HeaderInfo *info, const char *field);
int UUReadHeaderBlock(QStream *in, HeaderInfo *info);
int UUDetectEncoded(QStream *in, const char *sourceId, int *errorCode, const char *boundary,
                    int mimeMessage, int watchHeaders, ScanRecord *rec);
ScanRecord *UUScanNextPart(QStream *in, const char *sourceId, int *errorCode);

// Scanner reset by UUStartUp and cleanup by UUShutDown.
void UUScanReset();     // scan state, header records, nesting stack
void UUScanCleanup();   // frees what the scan state holds
// The next call of UUScanNextPart starts a new file even when the
// identifier is the one it saw last (the same input scanned again).
void UUScanForgetSource();

// Next generated text part name "%04d.txt", kept in the scanner's state
// until the next call.
const char *UUNextTextPartName();

#endif
