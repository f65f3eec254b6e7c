#!/bin/sh
# authenticode-sign.sh OSSLSIGNCODE CERTIFICATE.p12 HOMEPAGE TIMESTAMP_URL IN OUT
#
# Signs a Windows program or installer (Authenticode, SHA-256) with the
# certificate, and has the signature time-stamped by the RFC 3161 service at
# TIMESTAMP_URL unless it is empty, so that it outlives the certificate. A
# time stamp that cannot be had fails the signing. The certificate's
# password, if it has one, is read from CLOCK_REPORT_WINDOWS_CERTIFICATE_PASSWORD
# and given to osslsigncode through a pipe, never on a command line.
set -eu
osslsigncode=$1 certificate=$2 homepage=$3 timestamp=$4 in=$5 out=$6
set -- "$osslsigncode" sign -pkcs12 "$certificate" -h sha256 -n clock-report -i "$homepage"
if [ -n "$timestamp" ]; then
  set -- "$@" -ts "$timestamp"
fi
set -- "$@" -in "$in" -out "$out"
rm -f "$out"
if [ -n "${CLOCK_REPORT_WINDOWS_CERTIFICATE_PASSWORD+set}" ]; then
  printf %s "$CLOCK_REPORT_WINDOWS_CERTIFICATE_PASSWORD" | "$@" -readpass /dev/stdin
else
  "$@"
fi
