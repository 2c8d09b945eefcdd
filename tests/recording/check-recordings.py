#!/usr/bin/env python3
"""Reads every recording the recording test left (NAME.mp4 with NAME.json, its
expectations) with Debian's ffprobe and ffmpeg, and checks the MP4 boxes the
recording promises (time scales, sample durations, avcC).

Usage: check-recordings.py DIR
A count of -1 in the expectations means: not known, only read the file."""
import json
import os
import struct
import subprocess
import sys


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
        avcc = None
        stsd = child(data, *stbl, "stsd")
        for k, es, ee in boxes(data, stsd[0] + 8, stsd[1]):
            if k == "avc1":
                found = child(data, es + 78, ee, "avcC")
                if found:
                    avcc = data[found[0]:found[1]]
        tracks.append({"handler": handler, "scale": scale, "stts": entries, "avcc": avcc})
    return movie_scale, tracks


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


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
    want_video = expect["width"] > 0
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
        if (v["width"], v["height"]) != (expect["width"], expect["height"]):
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
        if vp and expect["videoFrames"] >= 0:
            duration = float(v.get("duration", "0"))
            sent = expect["videoFrames"] / fps
            if abs(duration - sent) > 1.0 / fps:
                problems.append("video lasts %.3f s, %d pictures at %d fps were sent" % (duration, len(vp), fps))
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
    # Every sample decodes without a complaint.
    rc, out, err = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"])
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
            deltas = {d for _, d in t["stts"]}
            if t["stts"] and deltas != {90000 // expect["fps"]}:
                problems.append("video sample durations %s, expected %d" % (sorted(deltas), 90000 // expect["fps"]))
            a = t["avcc"]
            if not a or a[0] != 1 or (a[4] & 3) != 3 or (a[5] & 0x1F) != 1:
                problems.append("avcC missing or not one SPS with 4-byte lengths")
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
