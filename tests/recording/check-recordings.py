#!/usr/bin/env python3
"""Reads every recording the recording test left (NAME.mp4 with NAME.json, its
expectations) with Debian's ffprobe and ffmpeg, and checks the MP4 boxes the
recording promises (time scales, sample durations, avcC, composition offsets
only for reordered pictures) and what a player meets: every sample decodes
without an error or a warning, both tracks cover the same span, pictures
that carry their index come out one after the other with rising
presentation times, and where the sound is to be silent it is.

Usage: check-recordings.py DIR
A count of -1 in the expectations means: not known, only read the file; a width
of -1: a video track of any size.
Optional expectations: "reordered" (1: the file has a 'ctts' box, 0: none),
"indexed" (true: the pictures carry their index in a band, as
tests/data/make-bframes-clip.sh makes it), "silence" ([from, to] seconds of
the audio track that are silent, with sound around them; -1: none),
"compositions" (the composition offset of every video sample, in
1/90000 s, read from the 'ctts' box), "intervals" (the video sample durations allowed, in 1/90000 s, all but the
last sample's; default: one picture of the announced rate) with
"intervalSlack" (how far one may be from them), "syncClip" (the file is a
recording of that sync clip of tests/data, made by make-sync-clips.sh: every
white picture has its tone within 30 ms, the picture track lasts as long as
the phone showed the pictures it holds, within one picture, and the file
keeps the phone's time: from its first picture on, every picture and every
tone (known by its length) where the phone's stamps put it, and as many
white pictures and tones as the phone sent in that span)."""
import array
import json
import math
import os
import struct
import subprocess
import sys

import av_sync

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
# How far a tone may start from its picture.
SYNC_MS = 30
# How far a picture may be from where the phone's millisecond stamps put it
# (the file keeps one steady interval within a millisecond of them).
STAMP_MS = 2


def boxes(data, start, end):
    """(type, payload start, payload end) of the boxes in data[start:end]."""
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        head = 8
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            head = 16
        elif size == 0:
            size = end - pos
        if size < head or pos + size > end:
            raise ValueError("box %r at %d runs past its parent" % (kind, pos))
        yield kind.decode("latin-1"), pos + head, pos + size
        pos += size


def child(data, start, end, path):
    for name in path.split("/"):
        for kind, s, e in boxes(data, start, end):
            if kind == name:
                start, end = s, e
                break
        else:
            return None
    return start, end


def mp4_facts(path):
    """Movie time scale; per track: handler, media time scale, stts entries, avcC bytes."""
    data = open(path, "rb").read()
    if data[4:8] != b"ftyp":
        raise ValueError("the file does not start with ftyp")
    moov = child(data, 0, len(data), "moov")
    if moov is None:
        raise ValueError("no moov box")
    if child(data, *moov, "iods") is None:
        raise ValueError("no iods box")
    mvhd = child(data, *moov, "mvhd")
    version = data[mvhd[0]]
    movie_scale = struct.unpack(">I", data[mvhd[0] + (20 if version else 12):][:4])[0]
    tracks = []
    for kind, s, e in boxes(data, *moov):
        if kind != "trak":
            continue
        mdia = child(data, s, e, "mdia")
        hdlr = child(data, *mdia, "hdlr")
        handler = data[hdlr[0] + 8:hdlr[0] + 12].decode("latin-1")
        mdhd = child(data, *mdia, "mdhd")
        v = data[mdhd[0]]
        scale = struct.unpack(">I", data[mdhd[0] + (20 if v else 12):][:4])[0]
        stbl = child(data, *mdia, "minf/stbl")
        stts = child(data, *stbl, "stts")
        count = struct.unpack(">I", data[stts[0] + 4:stts[0] + 8])[0]
        entries = [struct.unpack(">II", data[stts[0] + 8 + 8 * i:stts[0] + 16 + 8 * i]) for i in range(count)]
        found = child(data, *stbl, "ctts")
        ctts = found is not None
        offsets = []
        if ctts:
            signed = data[found[0]] == 1
            n = struct.unpack(">I", data[found[0] + 4:found[0] + 8])[0]
            for i in range(n):
                count, offset = struct.unpack(">I" + ("i" if signed else "I"),
                                              data[found[0] + 8 + 8 * i:found[0] + 16 + 8 * i])
                offsets += [offset] * count
        avcc = None
        stsd = child(data, *stbl, "stsd")
        for k, es, ee in boxes(data, stsd[0] + 8, stsd[1]):
            if k == "avc1":
                found = child(data, es + 78, ee, "avcC")
                if found:
                    avcc = data[found[0]:found[1]]
        tracks.append({"handler": handler, "scale": scale, "stts": entries, "avcc": avcc, "ctts": ctts,
                       "offsets": offsets, "samples": sum(n for n, _ in entries)})
    return movie_scale, tracks


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def run_bytes(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def picture_order(path, width, height):
    """Problems with the order of the pictures as a player shows them."""
    problems = []
    rc, out, err = run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=pts",
                        "-of", "json", path])
    pts = [f.get("pts") for f in json.loads(out).get("frames", [])]
    if None in pts or any(b <= a for a, b in zip(pts, pts[1:])):
        problems.append("presentation times do not rise: %s" % pts[:40])
    rc, raw, err = run_bytes(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-fps_mode",
                              "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"])
    size = width * height
    row = height // 18
    indexes = [av_sync.band_index(raw[i * size + row * width:i * size + (row + 1) * width], width)
               for i in range(len(raw) // size)]
    if len(indexes) != len(pts) or -1 in indexes:
        problems.append("pictures without their index: %s" % indexes[:40])
    # One after the other; a new play of the clip starts again at its first pictures.
    for a, b in zip(indexes, indexes[1:]):
        if b <= a and b > 2:
            problems.append("picture %d shown after picture %d: %s" % (b, a, indexes))
            break
    return problems


def rms(samples):
    return math.sqrt(sum(x * x for x in samples) / len(samples)) if samples else 0.0


def silence(path, rate, start, end):
    """Problems with a stretch of the audio track that is to be silent."""
    rc, raw, err = run_bytes(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-ac", "1",
                              "-f", "s16le", "-"])
    pcm = array.array("h")
    pcm.frombytes(raw[:len(raw) // 2 * 2])
    at = lambda t: max(0, min(len(pcm), int(t * rate)))
    problems = []
    quiet = rms(pcm[at(start):at(end)])
    before = rms(pcm[at(start - 0.25):at(start - 0.1)])
    after = rms(pcm[at(end + 0.1):at(end + 0.25)])
    if quiet > 30:
        problems.append("sound (rms %.0f) where %.2f-%.2f s is to be silent" % (quiet, start, end))
    if before < 300 or (at(end + 0.25) > at(end + 0.1) and after < 300):
        problems.append("no sound around the silence (rms %.0f before, %.0f after)" % (before, after))
    return problems


def sync(path, clip, rate):
    """Problems with a recording of a sync clip; prints what was measured."""
    problems = []
    try:
        shown = av_sync.pictures(path)
        tones = av_sync.tone_starts(path)
        spans = av_sync.spans(path)
        source = av_sync.pictures(clip)
        heard = av_sync.tones(path)
        sent = av_sync.tones(clip)
    except (ValueError, IndexError) as e:
        return ["sync: %s" % e]
    # A tone that starts in the sound's last frames is cut by the end of the
    # file (a decoder gives a frame's sound with the next one).
    cut = spans["audio"][1] - 2 * 1024.0 / rate
    offsets = [o for o in av_sync.offsets(shown, tones) if o[0] < cut]
    print("    %s: tone minus picture (ms): " % os.path.basename(clip) + ", ".join(
        "%+.0f" % (d * 1000) if d is not None else "none" for _, _, d in offsets))
    bad = [(t, d) for t, _, d in offsets if d is None or abs(d) * 1000 > SYNC_MS]
    if bad:
        problems.append("tones not with their pictures: %s" % ", ".join(
            "%.2f s: %s" % (t, "none" if d is None else "%+.0f ms" % (d * 1000)) for t, d in bad))
    # The phone's span of the pictures the file holds: from the first one
    # shown to the end of the last (where the next one began).
    when = {index: t for t, index, _ in source}
    order = sorted(when)
    indexes = [index for _, index, _ in shown]
    if -1 in indexes or any(i not in when for i in indexes):
        return problems + ["pictures without an index of the clip: %s" % indexes[:40]]
    first, last = min(indexes), max(indexes)
    later = [i for i in order if i > last]
    interval = (when[order[1]] - when[order[0]]) if len(order) > 1 else 0.0
    end = when[later[0]] if later else when[last] + interval
    phone = end - when[first]
    picture = spans["video"][1] - spans["video"][0]
    step = end - when[last]
    print("    picture track %.3f s, the phone showed its pictures %.3f s; sound %.3f-%.3f s" % (
        picture, phone, spans["audio"][0], spans["audio"][1]))
    if abs(picture - phone) > step + 0.001:
        problems.append("picture track %.3f s, the phone showed its pictures %.3f s" % (picture, phone))
    return problems + phone_time(shown, when, source, spans, cut, heard, sent)


def phone_time(shown, when, source, spans, cut, heard, sent):
    """Problems with a sync recording's hold on the phone's clock. The file's
    first picture shown is the phone's picture of that index; from there a
    file time t is the phone's time when[first] + t - t0. Every picture must
    be where the phone's stamps put it, the white pictures the phone sent in
    the picture track's span must all be there, and the tones the phone sent
    in the sound's span must be heard where it sent them, each known by its
    length: a track moved by whole seconds (the flash and the tone come every
    second) has its pictures or tones at the wrong phone times."""
    problems = []
    t0, i0 = shown[0][0], shown[0][1]
    phone_at = lambda t: when[i0] + (t - t0)
    # The pictures, each at its stamp.
    away = [(t, i, phone_at(t) - when[i]) for t, i, _ in shown]
    misplaced = [a for a in away if abs(a[2]) * 1000 > STAMP_MS]
    if misplaced:
        problems.append("%d pictures away from the phone's stamps, the first: index %d at %.3f s in the file, "
                        "%+.0f ms from its stamp" % (len(misplaced), misplaced[0][1], misplaced[0][0],
                                                   misplaced[0][2] * 1000))
    # The white pictures the phone sent in the picture track's span.
    begin, end = phone_at(spans["video"][0]), phone_at(spans["video"][1])
    whites = sorted(i for t, i, w in source if w and begin - 0.0005 <= t < end - 0.0005)
    found = sorted(i for _, i, w in shown if w)
    first_white = next(((t, i) for t, i, w in shown if w), None)
    print("    on the phone's clock: the file from %.3f s to %.3f s; first white picture (index %s) at %s s in the"
          " file; %d of the %d white pictures the phone sent then; pictures at most %.1f ms from their stamps" % (
              begin, end, first_white[1] if first_white else "-",
              "%.3f" % first_white[0] if first_white else "-", len(found), len(whites),
              max(abs(a[2]) for a in away) * 1000))
    if found != whites:
        problems.append("white pictures %s, the phone sent %s in the file's span" % (found, whites))
    # The tones the phone sent in the sound's span (one cut by either end
    # of the file cannot be told by its length), each where it was sent.
    low, high = phone_at(spans["audio"][0]) + av_sync.TONE_SECONDS * 3, phone_at(cut)
    wanted = [(p, second) for p, second in sent if low <= p < high]
    got = [(phone_at(t), second) for t, second in heard if low - SYNC_MS / 1000.0 <= phone_at(t) < high]
    print("    tones on the phone's clock (s, second): sent " + ", ".join("%.2f %s" % w for w in wanted) +
          "; in the file " + ", ".join("%.2f %s" % g for g in got))
    missing = [w for w in wanted if not any(abs(g[0] - w[0]) * 1000 <= SYNC_MS and g[1] == w[1] for g in got)]
    extra = [g for g in got if not any(abs(g[0] - w[0]) * 1000 <= SYNC_MS and g[1] == w[1] for w in wanted)]
    if missing or extra:
        problems.append("tones not where the phone sent them: missing %s; not sent so %s" % (
            ", ".join("%.2f s (second %s)" % w for w in missing) or "none",
            ", ".join("%.2f s (second %s)" % g for g in extra) or "none"))
    return problems


def check(folder, name):
    problems = []
    expect = json.load(open(os.path.join(folder, name), encoding="utf-8"))
    path = os.path.join(folder, expect["file"])
    if not os.path.exists(path):
        return ["missing file %s" % expect["file"]]
    rc, out, err = run(["ffprobe", "-v", "error", "-show_streams", "-show_packets", "-of", "json", path])
    if rc != 0 or err.strip():
        return ["ffprobe: rc %d %s" % (rc, err.strip()[:300])]
    probe = json.loads(out)
    streams = probe.get("streams", [])
    packets = probe.get("packets", [])
    want_video = expect["width"] != 0  # -1: a video track of any size
    want_audio = expect["sampleRate"] > 0
    if len(streams) != int(want_video) + int(want_audio):
        problems.append("%d streams, expected %d" % (len(streams), int(want_video) + int(want_audio)))
    video = [s for s in streams if s["codec_type"] == "video"]
    audio = [s for s in streams if s["codec_type"] == "audio"]
    if want_video and video:
        v = video[0]
        vp = [p for p in packets if p["stream_index"] == v["index"]]
        if v["codec_name"] != "h264":
            problems.append("video codec %s" % v["codec_name"])
        if expect["width"] > 0 and (v["width"], v["height"]) != (expect["width"], expect["height"]):
            problems.append("size %dx%d, expected %dx%d" % (v["width"], v["height"], expect["width"], expect["height"]))
        if expect["videoFrames"] >= 0 and len(vp) != expect["videoFrames"]:
            problems.append("%d video samples, expected %d" % (len(vp), expect["videoFrames"]))
        if not vp:
            problems.append("no video samples")
        elif not vp[0]["flags"].startswith("K"):
            problems.append("first video sample is no keyframe")
        keys = sum(1 for p in vp if p["flags"].startswith("K"))
        if expect["keyframes"] >= 0 and keys != expect["keyframes"]:
            problems.append("%d keyframes, expected %d" % (keys, expect["keyframes"]))
        fps = expect["fps"]
        # Pictures one interval apart, shown when decoded or in a steady order.
        steady = not expect.get("intervals") and not expect.get("compositions")
        if vp and expect["videoFrames"] >= 0 and steady:
            duration = float(v.get("duration", "0"))
            sent = expect["videoFrames"] / fps
            if abs(duration - sent) > 1.0 / fps:
                problems.append("video lasts %.3f s, %d pictures at %d fps were sent" % (duration, len(vp), fps))
        if expect.get("indexed"):
            problems += picture_order(path, v["width"], v["height"])
    if want_audio and audio:
        a = audio[0]
        ap = [p for p in packets if p["stream_index"] == a["index"]]
        if a["codec_name"] != "aac":
            problems.append("audio codec %s" % a["codec_name"])
        if int(a["sample_rate"]) != expect["sampleRate"] or a["channels"] != expect["channels"]:
            problems.append("audio %s Hz %d ch, expected %d Hz %d ch" % (a["sample_rate"], a["channels"],
                                                                      expect["sampleRate"], expect["channels"]))
        if expect["audioFrames"] >= 0 and len(ap) != expect["audioFrames"]:
            problems.append("%d audio samples, expected %d" % (len(ap), expect["audioFrames"]))
        if not ap:
            problems.append("no audio samples")
        window = expect.get("silence", [-1, -1])
        if window[0] >= 0:
            problems += silence(path, int(a["sample_rate"]), window[0], window[1])
    if want_video and want_audio and video and audio and expect.get("sameSpan", True):
        # Both tracks cover the same span, within one AAC frame.
        spans = av_sync.spans(path)
        ends = [spans.get("video", (0, 0)), spans.get("audio", (0, 0))]
        bound = 1024.0 / expect["sampleRate"] + 0.001
        if abs(ends[0][0] - ends[1][0]) > bound or abs(ends[0][1] - ends[1][1]) > bound:
            problems.append("picture %.3f-%.3f s, sound %.3f-%.3f s" % (ends[0] + ends[1]))
    if expect.get("syncClip") and want_video and want_audio and video and audio:
        problems += sync(path, os.path.join(DATA, expect["syncClip"]), int(audio[0]["sample_rate"]))
    # Every sample decodes without a complaint.
    rc, out, err = run(["ffmpeg", "-nostdin", "-v", "warning", "-i", path, "-f", "null", "-"])
    if rc != 0 or err.strip():
        problems.append("ffmpeg decode: rc %d %s" % (rc, err.strip()[:300]))
    # The boxes the recording promises.
    try:
        movie_scale, tracks = mp4_facts(path)
    except (ValueError, struct.error, TypeError) as e:
        return problems + ["boxes: %s" % e]
    if movie_scale != 90000:
        problems.append("movie time scale %d" % movie_scale)
    for t in tracks:
        if t["handler"] == "vide":
            if t["scale"] != 90000:
                problems.append("video time scale %d" % t["scale"])
            allowed = expect.get("intervals") or [90000 // expect["fps"]]
            slack = expect.get("intervalSlack", 0)
            # All but the last sample, which lasts until the picture track ends.
            entries = t["stts"][:-1] if t["stts"] and t["stts"][-1][0] == 1 else t["stts"]
            durations = {d for _, d in entries}
            odd = sorted({d for d in durations if all(abs(d - a) > slack for a in allowed)})
            if odd:
                problems.append("video sample durations %s, expected %s" % (odd[:20], allowed))
            a = t["avcc"]
            if not a or a[0] != 1 or (a[4] & 3) != 3 or (a[5] & 0x1F) != 1:
                problems.append("avcC missing or not one SPS with 4-byte lengths")
            wanted = expect.get("compositions") or []
            if wanted:
                offsets = t["offsets"] or [0] * t["samples"]
                if offsets != wanted:
                    first = next((i for i, (a, b) in enumerate(zip(offsets, wanted)) if a != b), min(len(offsets), len(wanted)))
                    problems.append("composition offsets %s from sample %d, expected %s (%d and %d samples)" % (
                        offsets[first:first + 5], first, wanted[first:first + 5], len(offsets), len(wanted)))
            reordered = expect.get("reordered", -1)
            if reordered >= 0 and t["ctts"] != bool(reordered):
                problems.append("composition offsets (ctts) %s" % ("missing" if reordered else "where none were sent"))
        elif t["handler"] == "soun":
            deltas = {d for _, d in t["stts"]}
            if t["stts"] and deltas != {1024}:
                problems.append("audio sample durations %s" % sorted(deltas))
            if t["scale"] not in (expect["sampleRate"], expect["sampleRate"] // 2):
                problems.append("audio time scale %d" % t["scale"])
    return problems


def main():
    folder = sys.argv[1]
    names = sorted(n for n in os.listdir(folder) if n.endswith(".json"))
    if not names:
        print("no recordings in %s" % folder)
        return 1
    failed = 0
    for name in names:
        problems = check(folder, name)
        print("%-45s %s" % (name[:-5], "ok" if not problems else "FAILED"))
        for p in problems:
            print("    " + p)
        failed += bool(problems)
    print("%d of %d recordings read cleanly" % (len(names) - failed, len(names)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
