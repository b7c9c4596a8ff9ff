#!/usr/bin/env python3
"""The resources of a Windows executable, read from its PE file and checked.

Usage: pe_resources.py EXE CHANNEL GAME_ID GAME_NAME VERSION
Prints every resource (type, id, language, size, what it holds) and fails unless
the executable carries: the string table in language 0x0804 with ids 1-3 (channel,
game id, game name); a manifest asking for administrator rights without UI
access, common controls 6.0.0.0 and system DPI awareness; one icon group whose
icons are all there; the skin archive (a zip) as ZIPRES 150; and a version record
with file and product version VERSION.
"""
import struct
import sys

exe, channel, game_id, game_name, version = sys.argv[1:6]
data = open(exe, 'rb').read()
pe = struct.unpack_from('<I', data, 0x3c)[0]
nsec = struct.unpack_from('<H', data, pe + 6)[0]
optsize = struct.unpack_from('<H', data, pe + 20)[0]
sec = pe + 24 + optsize
rsrc = None
for i in range(nsec):
    name, vsize, va, rawsize, rawptr = struct.unpack_from('<8sIIII', data, sec + 40 * i)
    if name.rstrip(b'\0') == b'.rsrc':
        rsrc = (va, rawptr)
va, raw = rsrc
TYPES = {3: 'RT_ICON', 6: 'RT_STRING', 14: 'RT_GROUP_ICON', 16: 'RT_VERSION', 24: 'RT_MANIFEST'}
def name_of(entry):
    n = entry & 0x7fffffff
    if entry & 0x80000000:
        ln = struct.unpack_from('<H', data, raw + n)[0]
        return data[raw + n + 2: raw + n + 2 + 2 * ln].decode('utf-16le')
    return n
def walk(off, level, path):
    _, _, _, _, nn, ni = struct.unpack_from('<IIHHHH', data, raw + off)
    for i in range(nn + ni):
        ent, val = struct.unpack_from('<II', data, raw + off + 16 + 8 * i)
        key = name_of(ent)
        if val & 0x80000000:
            yield from walk(val & 0x7fffffff, level + 1, path + [key])
        else:
            dva, size, cp, _ = struct.unpack_from('<IIII', data, raw + val)
            yield path + [key], data[raw + dva - va: raw + dva - va + size]
facts = {}
problems = []
for (t, i, lang), blob in walk(0, 0, []):
    facts.setdefault(t, []).append((i, lang, blob))
    tname = TYPES.get(t, t)
    extra = ''
    if t == 6:
        strs, at = [], 0
        while at < len(blob):
            n = struct.unpack_from('<H', blob, at)[0]; at += 2
            strs.append(blob[at: at + 2 * n].decode('utf-16le')); at += 2 * n
        if i == 1 and lang == 0x0804 and strs[1:4] != [channel, game_id, game_name]:
            problems.append('string table 0x0804 holds %r' % strs[1:4])
        extra = ' strings ' + ', '.join('%d=%r' % ((i - 1) * 16 + k, s) for k, s in enumerate(strs) if s)
    elif t == 16:
        sig = blob.find(struct.pack('<I', 0xFEEF04BD))
        fv = struct.unpack_from('<IIII', blob, sig + 8)
        f = lambda hi, lo: '%d.%d.%d.%d' % (hi >> 16, hi & 0xffff, lo >> 16, lo & 0xffff)
        extra = ' file %s product %s' % (f(fv[0], fv[1]), f(fv[2], fv[3]))
        if f(fv[0], fv[1]) != version or f(fv[2], fv[3]) != version:
            problems.append('version record says' + extra)
    elif t == 14:
        n = struct.unpack_from('<H', blob, 4)[0]
        sizes = [blob[6 + 14 * k] or 256 for k in range(n)]
        extra = ' %d icons, sizes %s' % (n, sizes)
        ids = [struct.unpack_from('<H', blob, 6 + 14 * k + 12)[0] for k in range(n)]
        present = [e[0] for e in facts.get(3, [])]
        if n == 0 or any(k not in present for k in ids):
            problems.append('icon group names icons %s, the file has %s' % (ids, present))
    elif t == 24:
        txt = blob.decode()
        wanted = ['level="requireAdministrator"', 'uiAccess="false"',
                  'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', '>true</dpiAware>']
        problems += ['manifest lacks %s' % w for w in wanted if w not in txt]
        extra = ' ' + '; '.join(x for x in ['requireAdministrator' if 'requireAdministrator' in txt else '',
            'uiAccess=false' if 'uiAccess="false"' in txt else '', 'Common-Controls 6.0.0.0' if 'Common-Controls" version="6.0.0.0"' in txt else '',
            'dpiAware true' if '>true</dpiAware>' in txt else ''] if x)
    elif t == 'ZIPRES':
        extra = ' zip' if blob[:4] == b'PK\x03\x04' else ' NOT A ZIP'
        if i != 150 or blob[:4] != b'PK\x03\x04':
            problems.append('ZIPRES %s is%s' % (i, extra))
    print('%-14s id %-4s lang 0x%04x %8d bytes%s' % (tname, i, lang, len(blob), extra))

kinds = {'ZIPRES': 'the skin archive', 6: 'a string table', 14: 'an icon group', 16: 'a version record',
         24: 'a manifest'}
for kind, what in kinds.items():
    if kind not in facts:
        problems.append('it has no %s' % what)
if len(facts.get(14, [])) != 1:
    problems.append('%d icon groups, not one' % len(facts.get(14, [])))
if not any(i == 1 and lang == 0x0804 for i, lang, _ in facts.get(6, [])):
    problems.append('no string block 1 in language 0x0804')
if not any(i == 150 for i, _, _ in facts.get('ZIPRES', [])):
    problems.append('no ZIPRES 150')
for problem in problems:
    print('FAIL: ' + problem)
sys.exit(1 if problems else 0)
