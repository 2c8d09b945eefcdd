#!/usr/bin/env python3
"""Where the pictures and the sound of a sync clip (tests/data/make-sync-clips.sh)
are in a file that holds them: the clip itself, or a recording of it. Read with
Debian's ffprobe and ffmpeg.

Each picture carries its index in a band over its top ninth and one picture a
second is white below the band; a tone begins with it, whose length tells the
second it belongs to (100 ms, then 40 ms longer each second, five lengths
round). For a file this finds, in the file's own times: every picture shown
(its presentation time and index), the white ones, and every tone (its start
and the second its length tells); and pairs each white picture with the tone
nearest to it.

Usage: av_sync.py FILE...   prints, for each file, its tracks' spans and the
tone minus picture of every white picture in milliseconds."""
import array
import json
import subprocess
import sys

# A white picture below the band; the dark grey of the others is 48.
WHITE_LUMA = 160
# A tone begins where the sound rises past this after a quiet stretch.
TONE_LEVEL = 4000
QUIET_SECONDS = 0.3
# Tone lengths: the first, the step from one second to the next, and how
# many seconds go round (tests/data/make-sync-clips.sh).
TONE_SECONDS = 0.1
TONE_STEP = 0.04
TONE_ROUND = 5


def _run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def band_index(row, width):
    """The index a picture carries in its band (tools/probe/probe_index.cpp):
    16 blocks, block 0 white, block 15 black, blocks 1-12 the bits."""
    level = [row[(2 * b + 1) * width // 32] for b in range(16)]
    if level[0] - level[15] < 64:
        return -1
    threshold = (level[0] + level[15]) // 2
    index = 0
    for b in range(1, 13):
        index = index * 2 + (1 if level[b] > threshold else 0)
    return index


def streams(path):
    rc, out, err = _run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path])
    if rc != 0:
        raise ValueError("ffprobe: %s" % err.strip()[:300])
    return json.loads(out.decode()).get("streams", [])


def pictures(path):
    """[(presentation time in s, index, white)] of the pictures as shown."""
    video = [s for s in streams(path) if s["codec_type"] == "video"][0]
    width, height = int(video["width"]), int(video["height"])
    rc, out, err = _run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                         "frame=best_effort_timestamp_time", "-of", "json", path])
    times = [float(f["best_effort_timestamp_time"]) for f in json.loads(out.decode()).get("frames", [])]
    rc, raw, err = _run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-fps_mode", "passthrough",
                         "-f", "rawvideo", "-pix_fmt", "gray", "-"])
    size = width * height
    count = len(raw) // size
    if count != len(times):
        raise ValueError("%d pictures decoded, %d presentation times" % (count, len(times)))
    band_row = height // 18
    out = []
    for i in range(count):
        frame = raw[i * size:(i + 1) * size]
        index = band_index(frame[band_row * width:(band_row + 1) * width], width)
        # The middle of the picture, well below the band.
        middle = frame[(height // 2) * width:(height // 2 + 1) * width]
        luma = sum(middle[::8]) / len(middle[::8])
        out.append((times[i], index, luma > WHITE_LUMA))
    return out


def tone_starts(path):
    """Start times (s) of the tones of the first audio track."""
    return [start for start, _ in tones(path)]


def tones(path):
    """[(start in s, second)] of the tones of the first audio track: second
    is which of the TONE_ROUND seconds the tone's length tells, or None for
    a length that is none of them (a tone cut by the end of the file)."""
    audio = [s for s in streams(path) if s["codec_type"] == "audio"][0]
    rate = int(audio["sample_rate"])
    start = float(audio.get("start_time", "0") or 0)
    rc, raw, err = _run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-ac", "1",
                         "-f", "s16le", "-"])
    pcm = array.array("h")
    pcm.frombytes(raw[:len(raw) // 2 * 2])
    found = []  # [first loud sample, last loud sample]
    quiet = int(QUIET_SECONDS * rate)
    for i, x in enumerate(pcm):
        if x > TONE_LEVEL or x < -TONE_LEVEL:
            if not found or i - found[-1][1] > quiet:
                found.append([i, i])
            found[-1][1] = i
    result = []
    for first, last in found:
        steps = ((last - first) / rate - TONE_SECONDS) / TONE_STEP
        second = int(round(steps)) if abs(steps - round(steps)) < 0.35 and 0 <= round(steps) < TONE_ROUND else None
        result.append((start + first / rate, second))
    return result


def spans(path):
    """{"video": (start, end), "audio": (start, end)} in seconds: from the
    first sample shown to the end of the last (its presentation time plus
    its duration), as a player has them."""
    kinds = {int(s["index"]): s["codec_type"] for s in streams(path)}
    rc, out, err = _run(["ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts_time,duration_time",
                         "-of", "json", path])
    result = {}
    for p in json.loads(out.decode()).get("packets", []):
        kind = kinds.get(int(p["stream_index"]))
        begin = float(p.get("pts_time", "nan"))
        end = begin + float(p.get("duration_time", "0") or 0)
        if kind and begin == begin:
            low, high = result.get(kind, (begin, end))
            result[kind] = (min(low, begin), max(high, end))
    return result


def offsets(shown, tones):
    """Tone minus picture (s) for every white picture: the tone nearest to it."""
    result = []
    for t, index, white in shown:
        if not white:
            continue
        near = min(tones, key=lambda s: abs(s - t)) if tones else None
        result.append((t, index, None if near is None or abs(near - t) > 0.5 else near - t))
    return result


def main():
    for path in sys.argv[1:]:
        shown = pictures(path)
        tones = tone_starts(path)
        sp = spans(path)
        print("%s: picture %.3f-%.3f s (%d), sound %.3f-%.3f s" % (
            path, sp["video"][0], sp["video"][1], len(shown), sp["audio"][0], sp["audio"][1]))
        print("  tone minus picture (ms): " + ", ".join(
            "%+.0f" % (d * 1000) if d is not None else "none" for _, _, d in offsets(shown, tones)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
