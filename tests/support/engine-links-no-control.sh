#!/usr/bin/env bash
# Fails, naming them, when the engine library refers to a control: the engine
# holds the window's controls by pointer only and reaches them through the
# job's view side, which the window library defines. A call into a control
# left in any of the engine's objects shows here, whether or not a test
# program happens to link that object.
# usage: engine-links-no-control.sh <nm> <engine library>
set -euo pipefail
nm_tool=$1
library=$2
controls='TALProgressBar|TImgBtn|TLabel|TPanel|TImage|TGraphicControl|TControl|TForm|TMainForm|TWebBrowser|TTimer'
symbols=$("$nm_tool" -C --undefined-only "$library")
found=$(grep -E "(^|[^A-Za-z0-9_])($controls)::|(vtable|typeinfo|typeinfo name) for ($controls)\$" <<<"$symbols" | sort -u || true)
if [ -n "$found" ]; then
  echo "$library refers to controls:"
  echo "$found"
  exit 1
fi
echo "$library refers to no control ($(grep -c . <<<"$symbols") undefined symbols checked)"
