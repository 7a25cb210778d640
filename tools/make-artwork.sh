#!/usr/bin/env bash
# Draws every picture of the resource archive into resources/image/ with ImageMagick.
# The pictures are committed; the build does not run this script. Run it again after a
# change here and commit the files it writes.
#
# Needs: ImageMagick 6 (convert), fontconfig (fc-match) and these fonts:
#   DejaVu Sans            (Debian fonts-dejavu-core)      Latin texts
#   WenQuanYi Micro Hei    (Debian fonts-wqy-microhei)     Traditional and Simplified Chinese
#   Loma                   (Debian fonts-tlwg-loma-ttf)    Thai
#
# One flat style for all pictures: white ground, dark blue, teal accent, light greys.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/resources/image
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

command -v convert >/dev/null || { echo "make-artwork: ImageMagick's convert is missing" >&2; exit 1; }

# fontFile FAMILY: path of the font file of that family, or failure when it is not installed.
fontFile() {
  local file
  file=$(fc-match -f '%{file}' "$1") || return 1
  [[ -n $file && $(fc-match -f '%{family}' "$1") == *"${1%%:*}"* ]] || {
    echo "make-artwork: font \"$1\" is not installed (see the list at the top of this script)" >&2
    return 1
  }
  printf '%s' "$file"
}
fontLatin=$(fontFile "DejaVu Sans")
fontLatinBold=$(fontFile "DejaVu Sans:bold")
fontChinese=$(fontFile "WenQuanYi Micro Hei")
fontThai=$(fontFile "Loma")

# Palette.
NAVY='#1f3b63'     # outlines, device bodies, text
NAVY2='#35598c'    # lighter blue for second planes
TEAL='#17a398'     # accent: routes, arrows, badges
TEAL_L='#bfe6e1'   # light teal fills
SKY='#eaf2f9'      # screens, light planes
GREY='#9aa5b4'     # metal, inactive marks
GREY_L='#dde3ea'   # shadows, ground lines
GREEN='#2e9e4f'    # finished step mark

QUALITY=85

# render NAME WIDTH HEIGHT: draws the MVG text on standard input onto a white picture.
# The picture is drawn at twice its size and scaled down for smooth edges.
render() {
  local name=$1 w=$2 h=$3
  {
    echo "scale 2,2"
    cat
  } >"$work/$name.mvg"
  convert -size $((w * 2))x$((h * 2)) xc:white -draw "$(<"$work/$name.mvg")" \
    -filter Lanczos -resize "${w}x${h}!" "$work/$name.png"
}

# jpeg NAME: stores the rendered picture as resources/image/NAME.jpg.
jpeg() {
  convert "$work/$1.png" -strip -sampling-factor 1x1 -quality $QUALITY "$out/$1.jpg"
}

# --- building blocks (MVG on standard output) --------------------------------------------

# device X Y SCALE [SCREEN]: a navigation device, 120 x 80 units, top-left corner at X,Y.
# SCREEN "map" (default) shows a map with a route; "bar:N" a progress bar N of 8 full.
device() {
  local x=$1 y=$2 s=$3 screen=${4:-map}
  cat <<EOF
push graphic-context
translate $x,$y
scale $s,$s
stroke none
fill '$GREY_L'
ellipse 60,88 50,4 0,360
fill '$NAVY'
roundrectangle 0,0 120,80 11,11
fill '#16304f'
roundrectangle 6,6 114,68 5,5
fill '$SKY'
rectangle 10,10 110,64
EOF
  if [[ $screen == map ]]; then
    cat <<EOF
fill '$TEAL_L'
rectangle 10,10 36,30
rectangle 78,46 110,64
rectangle 74,10 92,22
stroke '$GREY_L' stroke-width 6 fill none
line 10,44 110,30
line 52,10 64,64
stroke '#ffffff' stroke-width 4
line 10,44 110,30
line 52,10 64,64
stroke '$TEAL' stroke-width 3 stroke-linecap round stroke-linejoin round
polyline 22,58 40,46 59,41 82,34 96,20
stroke none fill '$TEAL'
circle 96,17 96,12
fill '#ffffff'
circle 96,17 96,15
fill '$NAVY' stroke '#ffffff' stroke-width 1
polygon 40,40 46,52 40,49 34,52
EOF
  else
    local n=${screen#bar:}
    cat <<EOF
fill '$NAVY'
font '$fontLatinBold'
font-size 9
text-anchor middle
text 60,30 'VORTEL'
fill '#ffffff' stroke '$GREY' stroke-width 1
roundrectangle 20,40 100,50 4,4
stroke none fill '$TEAL'
EOF
    if ((n > 0)); then
      echo "roundrectangle 21,41 $((21 + n * 78 / 8)),49 3,3"
    fi
  fi
  cat <<EOF
stroke none
fill '$NAVY2'
circle 60,74 60,76
fill '$NAVY'
rectangle 118,30 121,44
pop graphic-context
EOF
}

# laptop X Y SCALE: a notebook computer, 110 x 76 units.
laptop() {
  cat <<EOF
push graphic-context
translate $1,$2
scale $3,$3
stroke none
fill '$NAVY'
roundrectangle 12,0 98,62 6,6
fill '$SKY'
rectangle 17,5 93,57
fill '$TEAL_L'
rectangle 17,50 93,57
fill '$NAVY2'
polygon 0,66 110,66 104,76 6,76
fill '$NAVY'
rectangle 6,62 104,67
fill '$GREY'
rectangle 46,70 64,72
pop graphic-context
EOF
}

# usbPlug X Y SCALE ANGLE: a USB plug whose cable leaves at X,Y; the metal end points along ANGLE.
usbPlug() {
  cat <<EOF
push graphic-context
translate $1,$2
rotate $4
scale $3,$3
stroke none
fill '$NAVY'
roundrectangle 0,-8 22,8 3,3
fill '$GREY'
rectangle 22,-6 36,6
fill '#ffffff'
rectangle 26,-3 29,0
rectangle 31,-3 34,0
pop graphic-context
EOF
}

# sdCard X Y SCALE: an SD card, 60 x 80 units, top-left corner at X,Y.
sdCard() {
  cat <<EOF
push graphic-context
translate $1,$2
scale $3,$3
stroke none
fill '$NAVY'
path 'M 4,0 L 44,0 L 60,16 L 60,76 Q 60,80 56,80 L 4,80 Q 0,80 0,76 L 0,4 Q 0,0 4,0 Z'
fill '$GREY'
rectangle 8,4 12,16
rectangle 16,4 20,16
rectangle 24,4 28,16
rectangle 32,4 36,16
rectangle 40,4 44,16
fill '$TEAL'
roundrectangle 8,30 52,70 4,4
fill '#ffffff'
font '$fontLatinBold'
font-size 18
text-anchor middle
text 30,57 'SD'
pop graphic-context
EOF
}

# arrowDown X Y SCALE COLOUR: a thick arrow pointing down, 30 x 36 units, top centre at X,Y.
arrowDown() {
  cat <<EOF
push graphic-context
translate $1,$2
scale $3,$3
stroke none
fill '$4'
polygon -7,0 7,0 7,18 15,18 0,36 -15,18 -7,18
pop graphic-context
EOF
}

# arrowRight X Y SCALE COLOUR: a thick arrow pointing right, 36 x 30 units, left middle at X,Y.
arrowRight() {
  cat <<EOF
push graphic-context
translate $1,$2
scale $3,$3
stroke none
fill '$4'
polygon 0,-7 18,-7 18,-15 36,0 18,15 18,7 0,7
pop graphic-context
EOF
}

# checkBadge X Y R COLOUR: a filled circle with a white check mark, centre X,Y, radius R.
checkBadge() {
  local x=$1 y=$2 r=$3 c=$4
  cat <<EOF
push graphic-context
translate $x,$y
stroke none
fill '$c'
circle 0,0 0,$r
scale $r,$r
fill none stroke '#ffffff' stroke-width 0.22 stroke-linecap round stroke-linejoin round
polyline -0.45,0.02 -0.12,0.36 0.48,-0.32
pop graphic-context
EOF
}

# --- the pictures --------------------------------------------------------------------------

# Step list marks: grey (to do) and green (done).
for mark in c0 c1; do
  colour=$GREY
  [[ $mark == c1 ]] && colour=$GREEN
  checkBadge 32 32 27 "$colour" >"$work/$mark.mvg"
  convert -size 64x64 xc:white -draw "$(<"$work/$mark.mvg")" -filter Lanczos -resize 16x16 "$work/$mark.png"
  jpeg $mark
done

# Product logo below the step list.
render g 160 48 <<EOF
stroke none
fill '$TEAL'
circle 22,24 22,6
fill '#ffffff'
polygon 22,10 29,31 22,27 15,31
fill '$NAVY'
font '$fontLatinBold'
font-size 24
text 46,33 'VORTEL'
fill '$TEAL'
rectangle 47,38 150,40
EOF
jpeg g

# Check for updates: a magnifier over a globe.
render magnifier 200 160 <<EOF
stroke none
fill '$TEAL_L'
circle 82,76 82,18
fill none stroke '$NAVY2' stroke-width 3
circle 82,76 82,18
ellipse 82,76 24,58 0,360
line 24,76 140,76
line 82,18 82,134
polyline 33,46 131,46
polyline 33,106 131,106
push graphic-context
stroke '$NAVY' stroke-width 16 stroke-linecap round
line 142,118 176,150
pop graphic-context
push graphic-context
fill '#ffffff' fill-opacity 0.8 stroke '$NAVY' stroke-width 9
circle 122,98 122,64
pop graphic-context
fill none stroke '$TEAL' stroke-width 5 stroke-linecap round
ellipse 122,98 17,17 -60,200
stroke none fill '$TEAL'
polygon 110.1,80.9 113.4,97.6 96.6,91.4
EOF
jpeg magnifier

# usbMark X Y SCALE COLOUR: the USB trident, 36 x 48 units, top centre at X,Y.
usbMark() {
  cat <<EOF
push graphic-context
translate $1,$2
scale $3,$3
stroke '$4' stroke-width 3.5 stroke-linecap round stroke-linejoin round fill none
line 0,8 0,40
polyline 0,32 -12,24 -12,18
polyline 0,26 12,18 12,12
stroke none fill '$4'
polygon 0,0 6,9 -6,9
circle 0,42 0,47
circle -12,16 -12,20
rectangle 9,5 15,11
pop graphic-context
EOF
}

# Device detection, direct connection: a device with its USB cable and plug.
{
  device 10 10 1.05
  cat <<EOF
fill none stroke '$NAVY' stroke-width 4 stroke-linecap round
path 'M 137,48 C 172,48 178,78 158,96 S 126,106 126,116'
EOF
  usbPlug 126 114 0.85 90
  usbMark 60 106 0.9 "$TEAL"
} | render connect 200 160
jpeg connect

# Device detection, card reader: an SD card going into a card reader with a USB cable.
{
  sdCard 70 6 0.8
  arrowDown 100 76 0.6 "$TEAL"
  cat <<EOF
stroke none
fill '$GREY_L'
ellipse 100,150 62,4 0,360
fill '$NAVY'
roundrectangle 44,104 156,146 10,10
fill '#16304f'
roundrectangle 66,106 134,114 3,3
fill '$TEAL'
circle 140,132 140,128
fill none stroke '$NAVY' stroke-width 4 stroke-linecap round
path 'M 156,125 C 178,125 184,108 184,92'
EOF
  usbPlug 184 92 0.7 -90
} | render card-reader 200 160
jpeg card-reader

# Download: a cloud and an arrow into a device.
{
  cat <<EOF
stroke none
fill '$TEAL_L'
circle 72,44 72,20
circle 104,34 104,4
circle 134,46 134,24
roundrectangle 48,40 158,68 14,14
EOF
  arrowDown 103 30 0.9 "$TEAL"
  device 40 78 1.0
} | render download 200 160
jpeg download

# Latest-version notice: a device with a "NEW" badge.
{
  device 24 40 1.1
  cat <<EOF
push graphic-context
translate 160,42
stroke none
fill '$TEAL'
polygon 0,-32 8,-20 22,-24 20,-10 32,0 20,10 22,24 8,20 0,32 -8,20 -22,24 -20,10 -32,0 -20,-10 -22,-24 -8,-20
fill '#ffffff'
font '$fontLatinBold'
font-size 13
text-anchor middle
text 0,5 'NEW'
pop graphic-context
EOF
  checkBadge 48 132 14 "$GREEN"
} | render new 200 160
jpeg new

# A navigation device (settings step, direct-connect models).
device 20 24 1.34 | render v-370 200 160
jpeg v-370

# An SD card (settings step, card-reader models).
{
  sdCard 58 12 1.05
  cat <<EOF
stroke none
fill '$GREY_L'
ellipse 90,150 46,4 0,360
EOF
} | render sdcard 200 160
jpeg sdcard

# The two navigation types.
render CarNavi 160 120 <<EOF
stroke none
fill '$SKY'
rectangle 0,0 160,92
fill '$GREY_L'
rectangle 0,92 160,120
fill '#ffffff'
rectangle 10,104 34,107
rectangle 58,104 82,107
rectangle 106,104 130,107
fill '$NAVY'
path 'M 14,84 L 14,66 Q 14,58 24,56 L 46,52 L 66,32 Q 70,28 78,28 L 112,28 Q 120,28 124,34 L 138,54 L 146,56 Q 152,58 152,66 L 152,84 Z'
fill '$TEAL_L'
path 'M 54,54 L 70,36 Q 72,34 76,34 L 92,34 L 92,54 Z'
path 'M 98,54 L 98,34 L 112,34 Q 116,34 118,38 L 128,54 Z'
fill '$TEAL'
rectangle 14,64 152,68
fill '#ffffff'
roundrectangle 140,60 150,64 1,1
fill '#16304f'
circle 46,86 46,70
circle 120,86 120,70
fill '$GREY'
circle 46,86 46,78
circle 120,86 120,78
fill '$TEAL'
circle 84,12 84,2
polygon 75,16 93,16 84,30
fill '#ffffff'
circle 84,12 84,7
EOF
jpeg CarNavi

render OutdoorNavi 160 120 <<EOF
stroke none
fill '$SKY'
rectangle 0,0 160,120
fill '$TEAL_L'
circle 128,26 128,14
fill '$NAVY2'
polygon 0,96 44,34 76,78 100,52 160,106 160,120 0,120
fill '#ffffff'
polygon 44,34 52,46 46,44 40,48 36,45
polygon 100,52 108,60 102,59 97,62 94,58
fill '$NAVY'
polygon 0,120 0,104 40,86 80,100 120,92 160,110 160,120
fill none stroke '#ffffff' stroke-width 2 stroke-dasharray 5,4
path 'M 8,118 C 40,108 60,112 80,106 S 120,100 150,112'
stroke none
fill '$TEAL'
circle 72,50 72,44
fill '$TEAL'
roundrectangle 60,56 74,76 3,3
fill '$NAVY'
path 'M 70,56 L 80,56 L 84,78 L 76,78 Z'
stroke '$NAVY' stroke-width 5 stroke-linecap round fill none
line 78,76 72,96
line 80,76 88,96
line 76,60 90,72
stroke '$TEAL' stroke-width 2
line 92,58 96,98
EOF
jpeg OutdoorNavi

# Remove the device safely, one picture per language: the eject mark on the computer, then
# the cable pulled out of the device, and a caption below.
removeUsbScene() {
  laptop 10 20 1.1
  cat <<EOF
push graphic-context
translate 71,47
stroke none
fill '$TEAL'
circle 0,0 0,17
fill '#ffffff'
polygon -10,2 10,2 0,-10
rectangle -10,5 10,9
pop graphic-context
push graphic-context
translate 82,58
stroke '#ffffff' stroke-width 1 fill '$NAVY'
polygon 0,0 0,16 4,12 7,19 10,18 7,11 12,11
pop graphic-context
EOF
  arrowRight 142 62 0.9 "$TEAL"
  device 194 26 1.05
  cat <<EOF
fill none stroke '$NAVY' stroke-width 4 stroke-linecap round
path 'M 354,64 C 360,64 357,92 357,150'
EOF
  usbPlug 354 64 0.7 180
  cat <<EOF
stroke '$TEAL' stroke-width 2 stroke-linecap round
line 330,50 346,50
line 330,78 346,78
EOF
}
for language in en cht chs thai; do
  case $language in
    en) font=$fontLatin text="Safely remove the device before unplugging it" ;;
    cht) font=$fontChinese text="拔除裝置前，請先安全移除裝置" ;;
    chs) font=$fontChinese text="拔下设备前，请先安全移除设备" ;;
    thai) font=$fontThai text="ถอดอุปกรณ์อย่างปลอดภัยก่อนดึงสายออก" ;;
  esac
  removeUsbScene | render "scene-$language" 360 150
  convert -size 360x50 xc:"$SKY" \
    \( -background "$SKY" -fill "$NAVY" -font "$font" -pointsize 14 -size 350x -gravity center \
       caption:"$text" \) -gravity center -composite \
    -fill "$TEAL" -draw "rectangle 0,0 360,2" "$work/caption-$language.png"
  convert "$work/scene-$language.png" "$work/caption-$language.png" -append "$work/remove-usb-$language.png"
  jpeg "remove-usb-$language"
done

# Install animation: a package drops into the device while its progress bar fills.
# The install step places it at a fixed point near the top left of the picture area, so the
# canvas is wide and low with the scene in its middle, and the ground around the scene is
# transparent: the frame of the picture area stays visible through it.
frames=()
for i in 0 1 2 3 4 5 6 7; do
  {
    y=$((2 + i * 5))
    cat <<EOF
push graphic-context
translate 230,$y
stroke none
fill '$TEAL'
roundrectangle -13,0 13,22 3,3
fill '$TEAL_L'
rectangle -13,8 13,11
rectangle -2,0 2,22
pop graphic-context
EOF
    if ((i % 2 == 0)); then
      echo "stroke '$TEAL_L' stroke-width 2 stroke-linecap round"
      echo "line 210,$((y + 2)) 210,$((y - 6))"
      echo "line 250,$((y + 2)) 250,$((y - 6))"
    fi
    device 176 36 0.9 "bar:$((i + 1))"
  } | render "install-$i" 460 120
  convert "$work/install-$i.png" -fill none -draw "color 0,0 floodfill" "$work/install-$i.png"
  frames+=("$work/install-$i.png")
done
convert -delay 18 -loop 0 -dispose Background "${frames[@]}" +dither -colors 64 "$out/install.gif"

# Application icon for the notification area and the windows.
cat >"$work/vortel.mvg" <<EOF
stroke none
fill '$NAVY'
roundrectangle 4,4 252,252 48,48
fill '$TEAL'
circle 128,128 128,36
fill '#ffffff'
polygon 128,58 166,182 128,160 90,182
EOF
convert -size 256x256 xc:none -draw "$(<"$work/vortel.mvg")" -filter Lanczos -resize 64x64 \
  -strip "PNG32:$out/vortel.png"

# The same icon for the desktop: the SVG drawn from the same shapes, and the hicolor sizes.
desktop=$root/resources/desktop
cat >"$desktop/vortel.svg" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="4" y="4" width="248" height="248" rx="48" ry="48" fill="$NAVY"/>
  <circle cx="128" cy="128" r="92" fill="$TEAL"/>
  <polygon points="128,58 166,182 128,160 90,182" fill="#ffffff"/>
</svg>
EOF
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$desktop/icons/${size}x${size}"
  convert -size 256x256 xc:none -draw "$(<"$work/vortel.mvg")" -filter Lanczos -resize "${size}x${size}" \
    -strip "PNG32:$desktop/icons/${size}x${size}/vortel.png"
done

echo "make-artwork: pictures written to $out and $desktop"
