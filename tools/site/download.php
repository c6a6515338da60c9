<?php
// Batch downloads of the update site.
//
// The launcher POSTs the form field "files": the bzip2 compression of a list
// of items separated by "*", each item a game file's path as files.xml names
// it (backslashes, UTF-8) followed by ".bz2", for example
// "data\a.dat.bz2*b.ini.bz2". The answer is those .bz2 files of the site,
// concatenated raw in list order. An item that cannot be delivered ends the
// answer with the text "Missing <item>"; what was sent before stays sent and
// the launcher asks again from that item.
//
// Items are looked up below the folder of this script, which is the site
// root beside files.xml. Only plain relative names of .bz2 files are served:
// no absolute path, drive, colon, NUL byte, empty, "." or ".." component,
// and the resolved file must lie inside the root, so neither this script nor
// anything outside the site can be read through it.
//
// Each item may be asked for once, and one answer carries at most
// MAX_ANSWER_BYTES: both are checked before anything is sent, and a request
// that breaks either is refused with 400 and a text saying why. Without them
// a request of a few hundred bytes could make the server send one large file
// a hundred thousand times.
//
// Memory stays small whatever the request: the list is decoded through a
// temporary file and each .bz2 file is copied in chunks with PHP's output
// buffering and compression off. A host needs PHP 7.4 or later with the bz2
// extension, a temporary folder it may use (tmpfile(); open_basedir must
// allow sys_temp_dir), and a post_max_size that fits the largest list (the
// launcher asks for about 18 MB of files per request, so tens of thousands of
// items when the files are small: some hundred kilobytes).

declare(strict_types=1);

// The launcher closes a batch by bytes (about 18 MB of .bz2 data), not by
// count, so a batch of small files can hold many thousands of items; the cap
// only keeps a single request from naming files without end.
const MAX_ITEMS = 100000;
// The launcher's paths are at most 4094 bytes, plus ".bz2".
const MAX_ITEM_BYTES = 4098;
const MAX_LIST_BYTES = 64 * 1024 * 1024;
const CHUNK_BYTES = 65536;
// The launcher closes a batch once its files add up to more than 18 MiB, and
// no file over 9 MiB goes into a batch, so no batch it sends asks for more
// than 27 MiB. The cap leaves more than twice that, for a site republished
// with larger files between the launcher's manifest and its batch.
const MAX_ANSWER_BYTES = 64 * 1024 * 1024;

function answer_error(int $status, string $text): void
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=UTF-8');
    header('Cache-Control: no-store');
    echo $text, "\n";
    exit;
}

// Decodes the compressed list into a temporary stream, checking its size and
// the number and length of its items before anything is sent. Returns the
// stream (positioned at its start) and the item count.
function decode_list(string $compressed): array
{
    $raw = tmpfile();
    if ($raw === false || fwrite($raw, $compressed) !== strlen($compressed) || !fflush($raw)) {
        answer_error(500, 'Server error: cannot write a temporary file');
    }
    $bz = bzopen(stream_get_meta_data($raw)['uri'], 'r');
    if ($bz === false) {
        answer_error(500, 'Server error: cannot read a temporary file');
    }
    $list = fopen('php://temp', 'w+b');
    $items = 1;
    $itemBytes = 0;
    $total = 0;
    for (;;) {
        $chunk = bzread($bz, CHUNK_BYTES);
        if ($chunk === false) {
            answer_error(400, 'Bad request: the field "files" is not a complete bzip2 stream');
        }
        if ($chunk === '') {
            $error = bzerrno($bz);
            if ($error !== 0 && $error !== 4) {  // 4: the stream's regular end
                answer_error(400, 'Bad request: the field "files" is not a complete bzip2 stream');
            }
            break;
        }
        $total += strlen($chunk);
        if ($total > MAX_LIST_BYTES) {
            answer_error(400, 'Bad request: the file list is longer than ' . MAX_LIST_BYTES . ' bytes');
        }
        $start = 0;
        while (($star = strpos($chunk, '*', $start)) !== false) {
            $itemBytes += $star - $start;
            if ($itemBytes > MAX_ITEM_BYTES) {
                answer_error(400, 'Bad request: an item is longer than ' . MAX_ITEM_BYTES . ' bytes');
            }
            if (++$items > MAX_ITEMS) {
                answer_error(400, 'Bad request: more than ' . MAX_ITEMS . ' items');
            }
            $itemBytes = 0;
            $start = $star + 1;
        }
        $itemBytes += strlen($chunk) - $start;
        if ($itemBytes > MAX_ITEM_BYTES) {
            answer_error(400, 'Bad request: an item is longer than ' . MAX_ITEM_BYTES . ' bytes');
        }
        if (fwrite($list, $chunk) !== strlen($chunk)) {
            answer_error(500, 'Server error: cannot write a temporary file');
        }
    }
    bzclose($bz);
    fclose($raw);
    if ($total === 0) {
        answer_error(400, 'Bad request: the file list is empty');
    }
    rewind($list);
    return [$list, $items];
}

// The items of the decoded list, one at a time.
function list_items($list, int $count): Generator
{
    $pending = '';
    for ($sent = 0; $sent < $count;) {
        $star = strpos($pending, '*');
        if ($star === false && !feof($list)) {
            $pending .= (string) fread($list, CHUNK_BYTES);
            continue;
        }
        if ($star === false) {
            $star = strlen($pending);
        }
        yield substr($pending, 0, $star);
        $pending = (string) substr($pending, $star + 1);
        ++$sent;
    }
}

// The file an item names, or null when it is not a plain relative name of a
// .bz2 file inside the root.
function resolve_item(string $root, string $item): ?string
{
    if (substr($item, -4) !== '.bz2' || strpbrk($item, ":\0") !== false) {
        return null;
    }
    $relative = str_replace('\\', '/', $item);
    foreach (explode('/', $relative) as $part) {
        // An empty first part is a leading slash: an absolute path.
        if ($part === '' || $part === '.' || $part === '..') {
            return null;
        }
    }
    // Quiet: with open_basedir, a link that leads out of the root makes
    // realpath() warn, and a shown warning would corrupt the answer.
    $path = @realpath($root . DIRECTORY_SEPARATOR . $relative);
    if ($path === false || strncmp($path, $root . DIRECTORY_SEPARATOR, strlen($root) + 1) !== 0
        || !@is_file($path)) {
        return null;
    }
    return $path;
}

// Copies a file to the answer; false when it cannot be opened. A failure
// while reading, or a file that grew since the answer was measured past what
// one answer may carry, ends the answer there: the launcher sees a cut
// stream.
function send_file(string $path, int &$sent): bool
{
    $in = @fopen($path, 'rb');
    if ($in === false) {
        return false;
    }
    while (!feof($in)) {
        $chunk = fread($in, CHUNK_BYTES);
        if ($chunk === false) {
            exit;
        }
        $sent += strlen($chunk);
        if ($sent > MAX_ANSWER_BYTES) {
            exit;
        }
        echo $chunk;
    }
    fclose($in);
    flush();
    return true;
}

if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    header('Allow: POST');
    answer_error(405, 'Method not allowed: POST a "files" list');
}
if (!function_exists('bzopen')) {
    answer_error(500, 'Server error: the bz2 extension of PHP is not installed');
}
$field = $_POST['files'] ?? null;
if (!is_string($field) || $field === '') {
    answer_error(400, 'Bad request: the field "files" is missing');
}
[$list, $count] = decode_list($field);
unset($_POST['files'], $field);

$root = realpath(__DIR__);
if ($root === false) {
    answer_error(500, 'Server error: the site folder cannot be resolved');
}

// The answer as it will be sent, up to the first item that cannot be
// delivered (nothing after it is sent): no file twice, and not more than
// MAX_ANSWER_BYTES in all. Files are told apart by their resolved path, so
// "a/b.bz2" and "a\b.bz2" are one file. The keys are the first 64 bits of
// the path's MD5 as integers, which keeps 100,000 of them within a few
// megabytes.
$seen = [];
$answerBytes = 0;
foreach (list_items($list, $count) as $item) {
    $path = resolve_item($root, $item);
    $size = $path === null ? false : @filesize($path);
    if ($size === false) {
        break;
    }
    $key = unpack('J', md5($path, true))[1];
    if (isset($seen[$key])) {
        answer_error(400, 'Bad request: "' . $item . '" is asked for more than once');
    }
    $seen[$key] = true;
    $answerBytes += $size;
    if ($answerBytes > MAX_ANSWER_BYTES) {
        answer_error(400, 'Bad request: the items add up to more than ' . MAX_ANSWER_BYTES
            . ' bytes, more than one answer may carry');
    }
}
unset($seen);
rewind($list);

// Raw bytes, straight through: no output buffer may hold a whole file and
// no output compression may wrap the streams.
@ini_set('zlib.output_compression', '0');
while (ob_get_level() > 0) {
    ob_end_clean();
}
@set_time_limit(0);
header('Content-Type: application/octet-stream');
header('Cache-Control: no-store');

$sent = 0;
foreach (list_items($list, $count) as $item) {
    $path = resolve_item($root, $item);
    if ($path === null || !send_file($path, $sent)) {
        echo 'Missing ', $item;
        break;
    }
}
fclose($list);
