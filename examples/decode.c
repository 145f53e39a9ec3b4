/* Decodes every complete file found in the given mail, news or text files
 * into a directory: the library's start-up, scan, list, decode and write
 * sequence, in C.
 *
 *     decode OUTDIR FILE...
 *
 * Build against the installed library:
 *     cc -std=c99 decode.c $(pkg-config --cflags --libs --static quell)
 */
#include <stdio.h>
#include <string.h>

#include <quell.h>

static void printMessage(void *opaque, const char *text, int level)
{
    (void)opaque;
    /* Notes tell what the scan found; this program shows only trouble. */
    if (level >= MSG_WARNING)
        fprintf(stderr, "%s\n", text);
}

int main(int argc, char **argv)
{
    char targetDir[1024];
    int failed = 0;
    int decoded = 0;
    int i;
    FileItem *item;

    if (argc < 3) {
        fprintf(stderr, "usage: %s OUTDIR FILE...\n", argv[0]);
        return 2;
    }
    /* Target paths are the target directory and the file's name joined as
     * they are: the directory ends in a separator. */
    if (strlen(argv[1]) + 2 > sizeof targetDir) {
        fprintf(stderr, "%s: directory name too long\n", argv[0]);
        return 2;
    }
    sprintf(targetDir, "%s/", argv[1]);

    /* Handlers and options may be set before start-up. */
    UUSetMessageHandler(NULL, printMessage);
    UUSetNameFilter(NULL, UUStripPathFilter);
    if (UUStartUp() != RC_OK)
        return 1;
    UUChangeOption(OPT_TARGET_DIR, 0, targetDir);

    /* Scan: every input adds its parts to the file list. */
    for (i = 2; i < argc; ++i)
        if (UUScanInput(argv[i], NULL, 0) != RC_OK)
            ++failed;
    /* Join files whose parts turn out to belong together. */
    UUMergePass(0);
    UUMergePass(1);
    UUMergePass(99);

    /* List and write: each complete file is decoded to a scratch file and
     * copied to the target directory under its own name. */
    for (i = 0; (item = UUListItem(i)) != NULL; ++i) {
        int rc;
        if ((item->state & FS_NO_DATA) != 0)
            continue;
        if ((item->state & FS_COMPLETE) == 0) {
            printf("%s: incomplete, skipped\n", item->fileName ? item->fileName : "?");
            ++failed;
            continue;
        }
        rc = UUWriteTarget(item, NULL);
        if (rc == RC_OK) {
            printf("%s: %s, written\n", item->fileName, UUEncodingName[item->encoding]);
            ++decoded;
        } else {
            printf("%s: %s\n", item->fileName, UUErrorText(rc));
            ++failed;
        }
    }

    /* Shut-down frees the list and removes every scratch file. */
    UUShutDown();
    printf("%d decoded, %d failed\n", decoded, failed);
    return failed == 0 && decoded > 0 ? 0 : 1;
}
