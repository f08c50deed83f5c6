# An independent reader and writer of QoS packages, written from the package
# tables: CRC-16/USB through crcmod. Modes:
#   decode IN OUT  IN holds packages in hex, one per line; OUT gets, per
#                  package, its fields and entries, and the messages that
#                  complete, per level, as [level, length, crc32].
#   build IN OUT   IN is a JSON list of packages to write (see build());
#                  OUT gets their bytes in hex, one per line.
#   serve IN OUT   a peer on 127.0.0.1: writes the port to OUT.port,
#                  accepts one connection, sends the packages of IN
#                  ({"send": [...], "after": [...]}), reads packages until
#                  one carries a speed report, then sends "after" and reads
#                  until the connection ends; OUT gets the decoded packages
#                  read and whether the connection was ended by the other side.
# The conference tests' session-server stand-in imports build and take_apart.
import os, sys, json, zlib, socket
import crcmod.predefined

crc16 = crcmod.predefined.mkCrcFun('crc-16-usb')


def check(data):
    return crc16(data) if data else 0


def take_apart(b, partial):
    """One package's fields and the messages it completes, as (level, bytes);
    partial holds each level's unfinished message across packages."""
    head = b[:11]
    hc = int.from_bytes(head[0:2], 'little')
    bc = int.from_bytes(head[2:4], 'little')
    sub = int.from_bytes(head[4:6], 'little')
    pay = int.from_bytes(head[6:8], 'little') | ((head[8] & 0x3F) << 16)
    win, rep, pend = bool(head[8] & 0x40), bool(head[8] & 0x80), head[9] & 1
    body = b[11:]
    assert check(head[2:]) == hc, 'head check'
    assert len(body) == pay + sub + (6 if rep else 0), 'body length'
    assert check(body) == bc, 'block check'
    report = None
    if rep:
        rate = int.from_bytes(body[4:6], 'little')
        report = [int.from_bytes(body[0:4], 'little'), ((rate >> 5) & 0x7FF) << (rate & 0x1F)]
        body = body[6:]
    subs, payload = body[:sub], body[sub:]
    entries, done, i, at = [], [], 0, 0
    while i < len(subs):
        f = subs[i]
        level, abort, last = f >> 2, bool(f & 2), bool(f & 1)
        assert level <= 8
        if abort:
            entries.append([level, 1, 0, 0])
            partial.pop(level, None)
            i += 1
            continue
        size = (subs[i + 1] << 8) | subs[i + 2]
        i += 3
        chunk = payload[at:at + size]
        assert len(chunk) == size
        at += size
        entries.append([level, 0, int(last), size])
        partial[level] = partial.get(level, b'') + chunk
        if last:
            done.append((level, partial.pop(level)))
    package = {'window': win, 'report': report, 'pending': pend, 'sub': sub, 'payload': pay, 'entries': entries}
    return package, done


def decode_stream(lines):
    partial = {}
    packages, messages = [], []
    for line in lines:
        package, done = take_apart(bytes.fromhex(line), partial)
        packages.append(package)
        messages += [[level, len(m), zlib.crc32(m)] for level, m in done]
    return {'packages': packages, 'messages': messages}


def build(items):
    # Each item: entries [[byte0, size] or [byte0]], payload hex, window,
    # report [echo, rate bits] or null, pending; faults: head (flip the head
    # check), block (flip the block check), payload_len (announce this).
    out = []
    for it in items:
        subs = b''
        for e in it.get('entries', []):
            subs += bytes([e[0]]) + (e[1].to_bytes(2, 'big') if len(e) > 1 else b'')
        payload = bytes.fromhex(it.get('payload', ''))
        rep = b''
        if it.get('report') is not None:
            rep = it['report'][0].to_bytes(4, 'little') + it['report'][1].to_bytes(2, 'little')
        body = rep + subs + payload
        pay = it.get('payload_len', len(payload))
        b8 = ((pay >> 16) & 0x3F) | (0x40 if it.get('window') else 0) | (0x80 if rep else 0)
        rest = len(subs).to_bytes(2, 'little') + (pay & 0xFFFF).to_bytes(2, 'little') + bytes(
            [b8, 1 if it.get('pending') else 0, 0])
        bc = check(body) ^ (0x5555 if it.get('block') else 0)
        tail = bc.to_bytes(2, 'little') + rest
        hc = check(tail) ^ (0x1111 if it.get('head') else 0)
        out.append((hc.to_bytes(2, 'little') + tail + body).hex())
    return out


def read_exactly(conn, n):
    data = b''
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_package(conn):
    head = read_exactly(conn, 11)
    if head is None:
        return None
    pay = int.from_bytes(head[6:8], 'little') | ((head[8] & 0x3F) << 16)
    body = read_exactly(conn, pay + int.from_bytes(head[4:6], 'little') + (6 if head[8] & 0x80 else 0))
    return None if body is None else head + body


def serve(script, dst):
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(1)
    listener.settimeout(20)
    # Renamed into place, so that the port is read whole.
    open(dst + '.port.new', 'w').write(str(listener.getsockname()[1]))
    os.rename(dst + '.port.new', dst + '.port')
    conn, _ = listener.accept()
    conn.settimeout(20)
    for h in build(script['send']):
        conn.sendall(bytes.fromhex(h))
    read = []
    while True:
        p = read_package(conn)
        if p is None:
            break
        read.append(p.hex())
        if p[8] & 0x80:
            break
    for h in build(script.get('after', [])):
        conn.sendall(bytes.fromhex(h))
    ended = False
    try:
        while True:
            p = read_package(conn)
            if p is None:
                ended = True
                break
            read.append(p.hex())
    except socket.timeout:
        pass
    result = decode_stream(read)
    result['ended'] = ended
    json.dump(result, open(dst, 'w'))


if __name__ == '__main__':
    mode, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
    if mode == 'decode':
        result = decode_stream([l.strip() for l in open(src) if l.strip()])
        json.dump(result, open(dst, 'w'))
    elif mode == 'serve':
        serve(json.load(open(src)), dst)
    else:
        open(dst, 'w').write('\n'.join(build(json.load(open(src)))) + '\n')
