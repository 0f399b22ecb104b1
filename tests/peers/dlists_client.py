#!/usr/bin/env python3
"""A client of the distribution list and address book pages, on loopback.

  dlists_client.py options URL
      Fetches the page (urllib) and prints the text of each OPTION element
      (html.parser, character references decoded), one per line, in page
      order; the status code goes to standard error.
  dlists_client.py post URL NAME=VALUE...
      Posts the fields as a form and prints the reply body.
  dlists_client.py concurrent URL COUNT NAME=VALUE...
      COUNT threads post at once (released together by a barrier), thread i
      with the fields given and DListMember=<9000000 + i>; prints the status
      code of each answer, one per line, in thread order.
"""
import sys
import threading
import urllib.parse
import urllib.request
from html.parser import HTMLParser


class Options(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.options = []
        self._in_option = False

    def handle_starttag(self, tag, attrs):
        if tag == "option":
            self._in_option = True
            self.options.append("")

    def handle_endtag(self, tag):
        if tag == "option":
            self._in_option = False

    def handle_data(self, data):
        if self._in_option:
            self.options[-1] += data


def fields(args):
    pairs = []
    for a in args:
        name, _, value = a.partition("=")
        pairs.append((name, value))
    return pairs


def post(url, pairs):
    data = urllib.parse.urlencode(pairs).encode()
    with urllib.request.urlopen(url, data=data, timeout=120) as r:
        return r.status, r.read()


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "options":
        with urllib.request.urlopen(args[1], timeout=120) as r:
            status, body = r.status, r.read()
        parser = Options()
        parser.feed(body.decode("utf-8", "replace"))
        parser.close()
        sys.stderr.write("%d\n" % status)
        for o in parser.options:
            sys.stdout.write(o + "\n")
    elif len(args) >= 2 and args[0] == "post":
        status, body = post(args[1], fields(args[2:]))
        sys.stdout.buffer.write(body)
    elif len(args) >= 3 and args[0] == "concurrent":
        count = int(args[2])
        base = fields(args[3:])
        barrier = threading.Barrier(count)
        results = [0] * count

        def run(i):
            barrier.wait()
            status, _ = post(args[1], base + [("DListMember", str(9000000 + i))])
            results[i] = status

        threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for s in results:
            print(s)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
