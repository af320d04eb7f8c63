#!/usr/bin/python3
"""Drops files on the window at a screen position, as a file manager does over XDND.

xdnd_drop.py X Y FILE...
xdnd_drop.py --text TEXT X Y

Finds the XDND-aware window at root position (X, Y), offers the files as text/uri-list
(or the text as UTF-8 plain text, as an editor or a browser drags a selection), drops them
there and waits for the target to finish. Exit code 0 when the target took the
drop, 1 when it refused it, 2 when no target answered in time.
"""
import sys
import time
import urllib.parse

from Xlib import X, display
from Xlib.protocol import event

TIMEOUT = 10.0


def main():
    arguments = sys.argv[1:]
    text = None
    if arguments[:1] == ["--text"]:
        text, arguments = arguments[1].encode(), arguments[2:]
    x, y, files = int(arguments[0]), int(arguments[1]), arguments[2:]
    d = display.Display()
    root = d.screen().root
    atom = d.intern_atom
    aware, selection = atom("XdndAware"), atom("XdndSelection")
    enter, position, status = atom("XdndEnter"), atom("XdndPosition"), atom("XdndStatus")
    drop, finished, leave = atom("XdndDrop"), atom("XdndFinished"), atom("XdndLeave")
    copy, uri_list, targets = atom("XdndActionCopy"), atom("text/uri-list"), atom("TARGETS")
    uris = "".join("file://" + urllib.parse.quote(f) + "\r\n" for f in files).encode()
    text_types = [atom("text/plain;charset=utf-8"), atom("UTF8_STRING"), atom("text/plain")]
    offered = text_types if text is not None else [uri_list]

    # The innermost XDND-aware window under the point, walking down from the root.
    target, version, window = None, 0, root
    while True:
        prop = window.get_full_property(aware, X.AnyPropertyType)
        if prop is not None and len(prop.value) > 0:
            target, version = window, min(int(prop.value[0]), 5)
        child = window.translate_coords(root, x, y).child
        if not child:
            break
        window = child
    if target is None:
        print("no XDND-aware window at %d, %d" % (x, y))
        return 2

    source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    source.set_selection_owner(selection, X.CurrentTime)

    def send(kind, data):
        message = event.ClientMessage(window=target, client_type=kind, data=(32, data))
        target.send_event(message, X.NoEventMask)
        d.flush()

    def answer(request):
        # The target asks for the files in one of the offered forms.
        prop = request.property or request.target
        if request.target == uri_list and text is None:
            request.requestor.change_property(prop, uri_list, 8, uris)
        elif request.target in text_types and text is not None:
            request.requestor.change_property(prop, request.target, 8, text)
        elif request.target == targets:
            request.requestor.change_property(prop, atom("ATOM"), 32, offered + [targets])
        else:
            prop = X.NONE
        notify = event.SelectionNotify(time=request.time, requestor=request.requestor, selection=request.selection,
                                       target=request.target, property=prop)
        request.requestor.send_event(notify, X.NoEventMask)
        d.flush()

    def wait_for(kind):
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            while d.pending_events():
                e = d.next_event()
                if e.type == X.SelectionRequest:
                    answer(e)
                elif e.type == X.ClientMessage and e.client_type == kind:
                    return e
            time.sleep(0.01)
        return None

    send(enter, [source.id, version << 24] + (offered + [0, 0])[:3])
    send(position, [source.id, 0, (x << 16) | y, X.CurrentTime, copy])
    reply = wait_for(status)
    if reply is None:
        print("the target did not answer the drag")
        return 2
    if not reply.data[1][1] & 1:
        send(leave, [source.id, 0, 0, 0, 0])
        print("the target refused the drop")
        return 1
    send(drop, [source.id, 0, X.CurrentTime, 0, 0])
    if wait_for(finished) is None:
        print("the target did not finish the drop")
        return 2
    what = "%d bytes of text" % len(text) if text is not None else "%d file(s)" % len(files)
    print("dropped %s on window 0x%x" % (what, target.id))
    return 0


if __name__ == "__main__":
    sys.exit(main())
