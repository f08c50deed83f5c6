"""The block-transfer calls and records, written from the protocol tables: the
byte oracle of the block-transfer tests and the source of their hostile
packets.

    block_calls.py vectors   'name hex' lines of golden calls and records,
                             then 'id XXXX text' lines of class ids
    block_calls.py hostile   'file|clip name hex' lines: malformed calls,
                             each to be dropped by the domain named first
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))

from serial_calls import (NONE, blob, call, class_id, emit, full_reference, handle, i16, i32,  # noqa: E402
                          short_reference, u8, u32, u64)

ADD_LINK, ADD_LINKS, REMOVE_LINK, REMOVE_LINKS, REMOVE_ALL_LINKS, WRITE_BLOCK, READ_BLOCK, CANCEL_READ_BLOCK = \
    range(1, 9)
RECORD_CLASS = class_id('class "BlockTransferRMI::BlockProperties"')
PLAIN_CLASS = class_id('class "sl::Serial"')


def block_properties(size=0, block=NONE, related=NONE, owner=NONE, block_type=0, extra=b'', extra_length=None):
    """The part: size, then the handles in the order block, related, owner."""
    return (u64(size) + handle(block) + handle(related) + handle(owner) + u32(block_type) +
            blob(extra, extra_length))


def net_file_info(name=b'', path_flag=0, path=b'', name_length=None, **part):
    return block_properties(**part) + blob(name, name_length) + u8(path_flag) + blob(path)


def format_list(entries=(), created=0, compressed=0, count=None, **part):
    out = block_properties(**part) + u8(len(entries) if count is None else count)
    for fmt, name, size in entries:
        out += u32(fmt) + blob(name) + u32(size)
    return out + u32(created) + u32(compressed)


def add_link(record_bytes):
    return call(ADD_LINK, record_bytes)


def add_links(records, count=None):
    return call(ADD_LINKS, i16(len(records) if count is None else count), *records)


def remove_links(handles, count=None):
    return call(REMOVE_LINKS, i16(len(handles) if count is None else count), *[handle(h) for h in handles])


def write_block(owner, block, error, index, data, length=None):
    return call(WRITE_BLOCK, handle(owner), handle(block), u32(error), i32(index), blob(data, length))


def read_block(owner, block, requested, received):
    return call(READ_BLOCK, handle(owner), handle(block), i32(requested), i32(received))


# The file record the tests offer: every field set.
FILE_RECORD = dict(size=300000, block=(0x07ABCDEF, 5), related=(0x07ABCDEF, 1), owner=(0x01000002, 0x00ABCDEF),
                   block_type=1, name=b'report.txt', path_flag=0, path=b'sub/dir/')
# The format list the tests offer: one text entry of 1000 bytes.
CLIP_RECORD = dict(block=(0x07000001, 9), owner=(0x01000002, 0x00000001), entries=[(1, b'', 1000)],
                   created=0x5F5E1000, compressed=400)


def vectors():
    return [
        ('read_block', read_block((1, 2), (0x07000002, 5), 0, -1)),
        ('add_links_empty', add_links([])),
        ('add_link_first', add_link(full_reference(1, RECORD_CLASS) + net_file_info(**FILE_RECORD))),
        ('add_link_again', add_link(short_reference() + net_file_info(**FILE_RECORD))),
        ('add_links_two', add_links([full_reference(2, RECORD_CLASS) + net_file_info(**FILE_RECORD),
                                     full_reference(3, RECORD_CLASS) + net_file_info(name=b'x', size=24,
                                                                                     block_type=2)])),
        # An empty file record reads as an empty format list too.
        ('add_link_empty', add_link(full_reference(1, RECORD_CLASS) + net_file_info())),
        ('add_link_clip', add_link(full_reference(1, RECORD_CLASS) + format_list(**CLIP_RECORD))),
        ('remove_link', call(REMOVE_LINK, handle((0x07000001, 0x2A)))),
        ('remove_links', remove_links([(0x07000001, 1), (0x07000001, 0xFFFFFFFF)])),
        ('remove_all_links', call(REMOVE_ALL_LINKS, handle((0x01000002, 7)))),
        ('write_block', write_block((0x01000002, 7), (0x07000001, 3), 131590, 2, b'\x68\x05\x00\x00\x00\xff\xff')),
        ('cancel_read_block', call(CANCEL_READ_BLOCK, handle((0x01000002, 7)), handle((0x07000001, 3)))),
        ('net_file_info_empty', net_file_info()),
        ('format_list_empty', format_list()),
        ('format_list_text5', format_list(entries=[(1, b'', 5)])),
    ]


CLASS_TEXTS = ['class FileTransferRMI', 'class ClipboardRMI', 'class "sl::Serial"',
               'class "BlockTransferRMI::BlockProperties"', 'class "service_layer::BlockTransferRMI::BlockProperties"',
               'class "FileTransferRMI::NetFileInfo"', 'class "ClipboardRMI::ClipboardFormatList"']


def hostile():
    record = full_reference(1, RECORD_CLASS) + net_file_info(**FILE_RECORD)
    return [
        ('file short_read_block', read_block((1, 2), (0x07000002, 5), 0, -1)[:-1]),
        ('file short_cancel', call(CANCEL_READ_BLOCK, handle((1, 2)))),
        ('file short_record', add_link(record[:-3])),
        ('file short_reference', add_link(full_reference(1, RECORD_CLASS)[:5])),
        ('file short_form_record', add_link(short_reference() + net_file_info(**FILE_RECORD))),
        ('file unmapped_class', add_link(full_reference(1, 0xBEEF) + net_file_info(**FILE_RECORD))),
        ('file channel_class', add_link(full_reference(1, class_id('class FileTransferRMI')) +
                                        net_file_info(**FILE_RECORD))),
        ('file root_zero', add_link(full_reference(0, RECORD_CLASS) + net_file_info(**FILE_RECORD))),
        ('file negative_count', add_links([record], count=-1)),
        ('file count_32768', add_links([record], count=-32768)),
        ('file count_past_records', add_links([record], count=3)),
        ('file negative_handle_count', remove_links([(1, 2)], count=-5)),
        ('file handle_count_past_end', remove_links([(1, 2), (3, 4)], count=7)),
        ('file name_past_end', add_link(full_reference(1, RECORD_CLASS) +
                                        net_file_info(name=b'abc', name_length=1000))),
        ('file extra_past_end', add_link(full_reference(1, RECORD_CLASS) +
                                         net_file_info(extra=b'12', extra_length=0xFFFFFFF0))),
        ('file path_cut', add_link(full_reference(1, RECORD_CLASS) + net_file_info(path=b'sub/')[:-2])),
        ('file data_past_end', write_block((1, 2), (0x07000001, 3), 0, 0, b'\x68\x05', length=0x20000)),
        ('file data_length_cut', write_block((1, 2), (0x07000001, 3), 0, 0, b'')[:-2]),
        ('clip count_past_entries', add_link(full_reference(1, RECORD_CLASS) +
                                             format_list(entries=[(1, b'', 5)], count=200))),
        ('clip entry_name_past_end', add_link(full_reference(1, RECORD_CLASS) +
                                              block_properties() + u8(1) + u32(1) + u32(64) + b'ab')),
        ('clip trailer_cut', add_link(full_reference(1, RECORD_CLASS) + format_list(entries=[(1, b'', 5)])[:-3])),
        ('clip plain_record_short', add_link(full_reference(1, PLAIN_CLASS) + block_properties()[:30])),
    ]


def main():
    if sys.argv[1:] == ['vectors']:
        emit(vectors())
        for text in CLASS_TEXTS:
            print('id %04X %s' % (class_id(text), text))
    elif sys.argv[1:] == ['hostile']:
        emit(hostile())
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
