#!/bin/sh
# Renders one ringtone recipe (see ringtones.txt) to an MP3 file.
# usage: render.sh OUTPUT.mp3 WAVE ENVELOPE LEVEL NOTE...
set -eu
out=$1 wave=$2 envelope=$3 level=$4
shift 4

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

# Note name (C5, F#6, Bb4) to sox's "%semitones from A4"; plain numbers are Hz already.
pitch() {
    case $1 in
        [0-9]*) echo "$1"; return ;;
    esac
    letter=$(printf %s "$1" | cut -c1)
    rest=$(printf %s "$1" | cut -c2-)
    case $letter in
        C) n=-9 ;; D) n=-7 ;; E) n=-5 ;; F) n=-4 ;; G) n=-2 ;; A) n=0 ;; B) n=2 ;;
        *) echo "render.sh: bad note $1" >&2; exit 1 ;;
    esac
    case $rest in
        \#*) n=$((n + 1)); rest=${rest#\#} ;;
        b*) n=$((n - 1)); rest=${rest#b} ;;
    esac
    echo "%$((n + (rest - 4) * 12))"
}

format="-r 48000 -c 2 -b 16"
i=0
for note in "$@"; do
    i=$((i + 1))
    part=$tmp/$(printf %04d "$i").wav
    name=${note%%:*} length=${note#*:}
    if [ "$name" = r ]; then
        sox -n $format "$part" trim 0 "$length"
        continue
    fi
    case $envelope in
        flat) shape= ;;
        soft) shape="fade q 0.01 $length 0.08" ;;
        bell) shape="fade h 0.004 $length $(awk "BEGIN { print $length * 0.85 }")" ;;
        *) echo "render.sh: bad envelope $envelope" >&2; exit 1 ;;
    esac
    sox -D -n $format "$part" synth "$length" "$wave" "$(pitch "$name")" $shape vol "$level"
done

sox -D "$tmp"/0*.wav "$tmp/all.wav"
# lame writes the gapless (encoder delay and padding) tag by default.
lame --quiet --noreplaygain -b 128 "$tmp/all.wav" "$tmp/out.mp3"
mv "$tmp/out.mp3" "$out"
