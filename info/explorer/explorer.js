// The explorer's page: the board of the current position, the line so far,
// and the book's moves there, all from the server's JSON interface. The line
// stands in the address (#/e4/e5/Nf3, or #fen=FEN for a position looked up
// by FEN), so the browser's history moves through it.
"use strict";

(() => {
  const SVG = "http://www.w3.org/2000/svg";
  const ARROWS = 6;          // arrows for at most this many moves
  const ARROW_MIN_SHARE = 0.02;

  // The pieces, drawn on a square of 100 units: a body and its details.
  const PIECES = {
    p: {
      body: "M50 18a12 12 0 0 1 7.5 21.4c5 2.4 8.5 6.6 8.5 10.6H34c0-4 3.5-8.2 8.5-10.6A12 12 0 0 1 50 18z" +
            "M41 50h18c1 10 5 18 12 24 3 3 4 6 4 10H25c0-4 1-7 4-10 7-6 11-14 12-24z",
      detail: "",
    },
    r: {
      body: "M27 20h9v8h8v-8h12v8h8v-8h9v16l-7 6v30l6 5v8H28v-8l6-5V42l-7-6z",
      detail: "M34 42h32M34 72h32",
    },
    n: {
      body: "M45 17l4 9c15 2 27 14 29 34 2 12 0 21-2 28H34c-1-9 3-16 10-22 5-4 8-9 8-14" +
            "-4 5-10 7-16 7-4 3-8 4-12 2-3-2-3-6 0-10l10-13c1-5 4-10 8-13z",
      detail: "M40 33a2.5 2.5 0 1 0 .1 0M27 55l4-3",
    },
    b: {
      body: "M50 12a6 6 0 0 1 3.5 10.9C65 30 71 42 66 54c-2 5-6 8-9 9h-14c-3-1-7-4-9-9" +
            "-5-12 1-24 12.5-31.1A6 6 0 0 1 50 12zM39 66h22l-2 8 12 6c2 1 3 3 3 5v3H26v-3c0-2 1-4 3-5l12-6z",
      detail: "M57 31L47 45M43 66h14",
    },
    q: {
      body: "M20 34a5 5 0 1 1 .1 0L33 62l4-30a5 5 0 1 1 6 0l7 27 7-27a5 5 0 1 1 6 0l4 30 13-28" +
            "a5 5 0 1 1 .1 0L72 72H28zM28 72h44l3 16H25z",
      detail: "M29 72h42",
    },
    k: {
      body: "M47 9h6v7h7v6h-7v7h-6v-7h-7v-6h7zM50 30c6 0 10 5 10 10 0 2-1 4-2 6 6-5 14-6 19-1 " +
            "6 6 4 15-3 22l-4 7H30l-4-7c-7-7-9-16-3-22 5-5 13-4 19 1-1-2-2-4-2-6 0-5 4-10 10-10z" +
            "M30 74h40l2 14H28z",
      detail: "M30 74h40M50 44v20",
    },
  };

  const $ = (id) => document.getElementById(id);
  const board = $("board");
  let flipped = false;
  let trail = [];          // the longest line walked whose start is the current line
  let view = null;         // what is shown: {kind, moves, document}
  let retryTimer = null;
  let loadCount = 0;

  function svg(name, attributes, parent) {
    const element = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes || {})) element.setAttribute(key, value);
    if (parent) parent.appendChild(element);
    return element;
  }

  // The address of a state.
  function lineHash(moves) {
    return "#/" + moves.map(encodeURIComponent).join("/");
  }
  function fenHash(fen) {
    return "#fen=" + encodeURIComponent(fen);
  }
  function parseHash() {
    const hash = location.hash || "#/";
    if (hash.startsWith("#fen=")) return { kind: "fen", fen: decodeURIComponent(hash.slice(5)) };
    const moves = hash.replace(/^#\/?/, "").split("/").filter((m) => m !== "")
      .map((m) => { try { return decodeURIComponent(m); } catch (e) { return m; } });
    return { kind: "line", moves };
  }

  // The pieces of a FEN's placement: 64 entries, a1 first; null when unreadable.
  function placement(fen) {
    const rows = String(fen || "").trim().split(/\s+/)[0].split("/");
    if (rows.length !== 8) return null;
    const squares = new Array(64).fill("");
    for (let r = 0; r < 8; ++r) {
      let file = 0;
      for (const c of rows[r]) {
        if (/[1-8]/.test(c)) file += Number(c);
        else if (/[pnbrqkPNBRQK]/.test(c) && file < 8) squares[(7 - r) * 8 + file++] = c;
        else return null;
      }
      if (file !== 8) return null;
    }
    return squares;
  }

  function squareXY(square) {
    const file = square % 8;
    const rank = Math.floor(square / 8);
    return flipped ? [(7 - file) * 100, rank * 100] : [file * 100, (7 - rank) * 100];
  }
  function squareOf(name) {
    return (name.charCodeAt(0) - 97) + (name.charCodeAt(1) - 49) * 8;
  }

  function drawBoard(fen, moves, lastUci, onPlay) {
    while (board.firstChild) board.removeChild(board.firstChild);
    const squares = placement(fen) || new Array(64).fill("");
    for (let square = 0; square < 64; ++square) {
      const [x, y] = squareXY(square);
      const light = (square % 8 + Math.floor(square / 8)) % 2 === 1;
      svg("rect", { x, y, width: 100, height: 100, class: light ? "light" : "dark" }, board);
    }
    if (lastUci) {
      for (const name of [lastUci.slice(0, 2), lastUci.slice(2, 4)]) {
        const [x, y] = squareXY(squareOf(name));
        svg("rect", { x, y, width: 100, height: 100, class: "last" }, board);
      }
    }
    // Coordinates along the lower and left edges.
    for (let i = 0; i < 8; ++i) {
      const file = flipped ? 7 - i : i;
      const rank = flipped ? i + 1 : 8 - i;
      const fileOnLight = (i + 7) % 2 === (flipped ? 0 : 1) ? "on-dark" : "on-light";
      const bottomSquare = flipped ? 7 - i + 56 : i;
      const leftSquare = flipped ? (rank - 1) * 8 + 7 : (rank - 1) * 8;
      const shade = (sq) => ((sq % 8 + Math.floor(sq / 8)) % 2 === 1 ? "on-light" : "on-dark");
      void fileOnLight;
      const f = svg("text", { x: i * 100 + 92, y: 794, "text-anchor": "end", class: "coord " + shade(bottomSquare) }, board);
      f.textContent = String.fromCharCode(97 + file);
      const r = svg("text", { x: 5, y: i * 100 + 18, class: "coord " + shade(leftSquare) }, board);
      r.textContent = String(rank);
    }
    squares.forEach((piece, square) => {
      if (!piece) return;
      const [x, y] = squareXY(square);
      const white = piece === piece.toUpperCase();
      const shape = PIECES[piece.toLowerCase()];
      const g = svg("g", { transform: `translate(${x} ${y})`, class: white ? "piece-w" : "piece-b" }, board);
      svg("path", { d: shape.body, class: "body" }, g);
      if (shape.detail) svg("path", { d: shape.detail, class: "detail" }, g);
    });
    // Arrows for the most frequent moves, thicker by share, widest drawn first.
    const shown = moves.filter((m) => m.share >= ARROW_MIN_SHARE && /^[a-h][1-8][a-h][1-8]/.test(m.uci))
      .slice(0, ARROWS);
    shown.forEach((move) => {
      const [x1, y1] = squareXY(squareOf(move.uci.slice(0, 2)));
      const [x2, y2] = squareXY(squareOf(move.uci.slice(2, 4)));
      const width = 7 + 23 * Math.sqrt(move.share);
      const arrow = svg("polygon", { points: arrowPoints(x1 + 50, y1 + 50, x2 + 50, y2 + 50, width),
                                      class: "arrow", "data-san": move.san }, board);
      const title = svg("title", {}, arrow);
      title.textContent = `${move.san}: ${Math.round(move.share * 100)}%`;
      arrow.addEventListener("click", () => onPlay(move));
      arrow.addEventListener("mouseenter", () => highlightRow(move.san, true));
      arrow.addEventListener("mouseleave", () => highlightRow(move.san, false));
    });
    board.setAttribute("aria-label", "Board: " + (fen || "unknown position"));
  }

  function arrowPoints(x1, y1, x2, y2, width) {
    const dx = x2 - x1;
    const dy = y2 - y1;
    const length = Math.hypot(dx, dy) || 1;
    const ux = dx / length;
    const uy = dy / length;
    const head = Math.min(length * 0.5, width * 1.6 + 16);
    const headWidth = width * 1.9 + 12;
    const sx = x1 + ux * 18;  // start a little off the centre
    const sy = y1 + uy * 18;
    const bx = x2 - ux * head;
    const by = y2 - uy * head;
    const px = -uy;
    const py = ux;
    const p = (x, y) => `${x.toFixed(1)},${y.toFixed(1)}`;
    return [
      p(sx + px * width / 2, sy + py * width / 2),
      p(bx + px * width / 2, by + py * width / 2),
      p(bx + px * headWidth / 2, by + py * headWidth / 2),
      p(x2, y2),
      p(bx - px * headWidth / 2, by - py * headWidth / 2),
      p(bx - px * width / 2, by - py * width / 2),
      p(sx - px * width / 2, sy - py * width / 2),
    ].join(" ");
  }

  function highlightRow(san, on) {
    for (const row of document.querySelectorAll("#move-rows tr")) {
      if (row.dataset.san === san) row.classList.toggle("hot", on);
    }
    for (const arrow of board.querySelectorAll(".arrow")) {
      if (arrow.dataset.san === san) arrow.classList.toggle("hot", on);
    }
  }

  function text(tag, content, className) {
    const element = document.createElement(tag);
    if (content !== undefined) element.textContent = content;
    if (className) element.className = className;
    return element;
  }

  function formatCount(n) {
    return Number(n).toLocaleString("en-US");
  }

  function showStatus(message, isError) {
    const status = $("status");
    status.textContent = message || "";
    status.classList.toggle("error", Boolean(isError) && Boolean(message));
  }

  function drawLine(moves) {
    const line = $("line");
    line.textContent = "";
    const start = text("a", "Start");
    start.href = "#/";
    if (moves.length === 0) start.className = "current";
    line.appendChild(start);
    moves.forEach((move, i) => {
      line.appendChild(document.createTextNode(" "));
      if (i % 2 === 0) line.appendChild(text("span", `${i / 2 + 1}.`, "number"));
      const link = text("a", move);
      link.href = lineHash(moves.slice(0, i + 1));
      if (i === moves.length - 1) {
        link.className = "current";
        link.setAttribute("aria-current", "step");
      }
      line.appendChild(link);
    });
  }

  function drawMoves(document_, hrefOf, kind) {
    const rows = $("move-rows");
    rows.textContent = "";
    $("next-head").textContent = kind === "fen" ? "Lines" : "Next";
    const moves = document_.moves || [];
    if (moves.length === 0) {
      const row = text("tr", undefined, "empty");
      const cell = text("td", document_.ends ? "The book's line ends here." : "The book has no moves here.");
      cell.colSpan = 5;
      row.appendChild(cell);
      rows.appendChild(row);
      return;
    }
    for (const move of moves) {
      const row = document.createElement("tr");
      row.dataset.san = move.san;
      const san = text("td", undefined, "san");
      const link = text("a", move.san);
      link.href = hrefOf(move);
      san.appendChild(link);
      row.appendChild(san);

      const share = text("td");
      const box = text("div", undefined, "share");
      const bar = text("div", undefined, "bar");
      const fill = text("div", undefined, "fill");
      fill.style.width = (move.share * 100).toFixed(1) + "%";
      bar.appendChild(fill);
      box.appendChild(bar);
      box.appendChild(text("span", (move.share * 100).toFixed(move.share < 0.1 ? 1 : 0) + "%", "pct"));
      share.appendChild(box);
      row.appendChild(share);

      const count = text("td", formatCount(move.weight), "num");
      if (move.capped) {
        const mark = text("span", " *", "capped");
        mark.title = `stored as ${formatCount(move.count)}, the format's cap: weighed by the games below it`;
        count.appendChild(mark);
      }
      row.appendChild(count);
      row.appendChild(text("td", move.sides, "sides"));
      let next;
      if (kind === "fen") next = formatCount(move.lines);
      else if (move.child === null) next = "end";
      else next = move.child_moves === null ? "?" : `${move.child_moves} ${move.child_moves === 1 ? "move" : "moves"}`;
      row.appendChild(text("td", next, "num next"));
      row.addEventListener("click", (event) => {
        if (event.target.tagName !== "A") location.hash = link.getAttribute("href");
      });
      row.addEventListener("mouseenter", () => highlightRow(move.san, true));
      row.addEventListener("mouseleave", () => highlightRow(move.san, false));
      rows.appendChild(row);
    }
  }

  async function fetchJson(url) {
    const response = await fetch(url, { headers: { Accept: "application/json" } });
    let body = null;
    try { body = await response.json(); } catch (e) { body = null; }
    return { status: response.status, body };
  }

  async function loadStats() {
    const { status, body } = await fetchJson("/api/stats");
    if (status !== 200 || !body) return;
    $("book-name").textContent = body.book;
    const list = $("stats-list");
    list.textContent = "";
    const items = [
      ["Nodes", formatCount(body.nodes)],
      ["Moves", formatCount(body.edges)],
      ["Size", body.file_size === null ? "?" : sizeText(body.file_size)],
      ["Format", "v" + body.format_version],
    ];
    for (const [name, value] of items) {
      const item = document.createElement("div");
      item.appendChild(text("dt", name + ":"));
      item.appendChild(text("dd", value));
      list.appendChild(item);
    }
  }

  function sizeText(bytes) {
    if (bytes < 1024) return bytes + " B";
    if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + " KiB";
    if (bytes < 1024 * 1024 * 1024) return (bytes / 1024 / 1024).toFixed(1) + " MiB";
    return (bytes / 1024 / 1024 / 1024).toFixed(2) + " GiB";
  }

  // Shows the state in the address; a book being written is asked again.
  async function load(attempt = 0) {
    clearTimeout(retryTimer);
    const state = parseHash();
    const mine = ++loadCount;
    const url = state.kind === "fen"
      ? "/api/fen?fen=" + encodeURIComponent(state.fen)
      : "/api/moves?line=" + state.moves.map(encodeURIComponent).join(",");
    let result;
    try {
      result = await fetchJson(url);
    } catch (e) {
      result = { status: 0, body: { error: "the explorer does not answer; is moxbook-info --serve still running?" } };
    }
    if (mine !== loadCount) return;  // a newer address is being shown
    if (result.status === 503 || result.status === 0) {
      const wait = Math.min(5000, 500 * (attempt + 1));
      const error = result.body && result.body.error ? result.body.error.replace(/; try again$/, "") : "no answer";
      showStatus(capital(error) + " \u2014 asking again\u2026", true);
      retryTimer = setTimeout(() => load(attempt + 1), wait);
      return;
    }
    if (result.status !== 200 || !result.body) {
      showStatus(capital(result.body && result.body.error ? result.body.error : `error ${result.status}`), true);
      if (state.kind === "fen" && placement(state.fen)) {
        // Still show the position asked for.
        view = { kind: "fen", moves: [], document: { fen: state.fen, moves: [] } };
        drawBoard(state.fen, [], null, () => {});
        $("line").textContent = "";
        $("position-note").textContent = state.fen;
        drawMoves({ moves: [] }, () => "#", "fen");
      }
      return;
    }
    showStatus("");
    const doc = result.body;
    if (state.kind === "fen") {
      view = { kind: "fen", moves: [], document: doc };
      $("line").textContent = `Position by FEN: ${formatCount(doc.lines)} ${doc.lines === 1 ? "line reaches" : "lines reach"} it`;
      $("position-note").textContent = doc.fen;
      drawBoard(doc.fen, doc.moves, null, (move) => { location.hash = fenHash(move.fen_after); });
      drawMoves(doc, (move) => fenHash(move.fen_after), "fen");
    } else {
      const moves = doc.line.map((m) => m.san);
      view = { kind: "line", moves, document: doc };
      if (!(trail.length >= moves.length && moves.every((m, i) => trail[i] === m))) trail = moves.slice();
      drawLine(moves);
      const last = doc.line.length ? doc.line[doc.line.length - 1].uci : null;
      $("position-note").textContent = (doc.to_move === "white" ? "White" : "Black") + " to move" +
        (doc.moves.length ? ` \u00b7 ${formatCount(doc.total)} games` : "");
      drawBoard(doc.fen, doc.moves, last, (move) => { location.hash = lineHash(moves.concat(move.san)); });
      drawMoves(doc, (move) => lineHash(moves.concat(move.san)), "line");
    }
    $("back").disabled = !(view.kind === "line" && view.moves.length > 0);
    $("forward").disabled = !(view.kind === "line" &&
      (trail.length > view.moves.length || view.document.moves.length > 0));
    loadStats().catch(() => {});
  }

  function capital(message) {
    return message.charAt(0).toUpperCase() + message.slice(1);
  }

  function goBack() {
    if (view && view.kind === "line" && view.moves.length > 0) location.hash = lineHash(view.moves.slice(0, -1));
  }
  function goForward() {
    if (!view || view.kind !== "line") return;
    const n = view.moves.length;
    if (trail.length > n) location.hash = lineHash(trail.slice(0, n + 1));
    else if (view.document.moves.length > 0) location.hash = lineHash(view.moves.concat(view.document.moves[0].san));
  }

  // What the box takes: a FEN (eight ranks parted by slashes), else moves.
  // What the server refuses outright (a bad move, a bad FEN) is said here and
  // the address stays; a FEN that no line reaches is still shown.
  async function lookup(event) {
    event.preventDefault();
    const input = $("lookup-text").value.trim();
    if (input === "") return;
    let target;
    let url;
    if (/^[^\s]*\/[^\s]*\/[^\s]*\/[^\s]*\/[^\s]*\/[^\s]*\/[^\s]*\/[^\s]*(\s|$)/.test(input)) {
      target = fenHash(input);
      url = "/api/fen?fen=" + encodeURIComponent(input);
    } else {
      const moves = input.split(/[\s,]+/).map((m) => m.replace(/^\d+\.+/, "")).filter((m) => m !== "");
      target = lineHash(moves);
      url = "/api/moves?line=" + moves.map(encodeURIComponent).join(",");
    }
    try {
      const { status, body } = await fetchJson(url);
      if (status === 400 || (status === 404 && body && body.kind === "not_in_book")) {
        showStatus(capital(body && body.error ? body.error : `error ${status}`), true);
        return;
      }
    } catch (e) {
      // The load below says what went wrong.
    }
    if (location.hash === target) load();
    else location.hash = target;
  }

  document.addEventListener("keydown", (event) => {
    if (event.target instanceof HTMLInputElement || event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.key === "ArrowLeft") { goBack(); event.preventDefault(); }
    else if (event.key === "ArrowRight") { goForward(); event.preventDefault(); }
    else if (event.key === "Home") { location.hash = "#/"; event.preventDefault(); }
    else if (event.key === "End" && trail.length) { location.hash = lineHash(trail); event.preventDefault(); }
    else if (event.key === "f" || event.key === "F") { flipped = !flipped; load(); }
  });
  $("back").addEventListener("click", goBack);
  $("forward").addEventListener("click", goForward);
  $("first").addEventListener("click", () => { location.hash = "#/"; });
  $("flip").addEventListener("click", () => { flipped = !flipped; load(); });
  $("lookup").addEventListener("submit", lookup);
  window.addEventListener("hashchange", () => load());
  load();
})();
