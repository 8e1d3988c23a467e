#!/usr/bin/env python3
"""Writes assets/scenes/Main.json, the main scene, laid out as a 540x960 phone screen.

The scene is regular enough (six tab pairs, 81 board cells, nine digit buttons,
rows of link buttons) that writing it by hand invites slips; this script is the
source and the JSON it writes is committed. Run it from anywhere:

    python3 scripts/gen_main_scene.py

Rects are [x, y, w, h] in pixels relative to the parent's rect, y growing
downwards. "style" values are hints for the front end. Every button calls an
operation of the MainMenu on "Main Camera" unless it says otherwise. "Library"
and "Sounds" are not part of this scene: they come from the title scene and
survive the scene change.
"""

import json
import pathlib

W, H = 540, 960
HEADER_H = 150
TAB_H = 80
BANNER_H = 70
CONTENT_Y = HEADER_H
CONTENT_H = H - HEADER_H - TAB_H - BANNER_H  # 660
GOLD = "#FFB800"

TABS = ["News", "Chat", "Tickets", "Referrals", "Results", "Options"]


def menu_click(operation, argument=None):
    b = {"target": "Main Camera", "component": "MainMenu", "operation": operation}
    if argument is not None:
        b["argument"] = argument
    return b


# The puzzle fetch as the News tab starts it: only while the device has a network.
FETCH_PUZZLES = menu_click("checkConnection", "fetchSudoku")


def element(name, rect, style=None, children=None, active=True, **facets):
    e = {"name": name, "rect": list(rect)}
    if not active:
        e["active"] = False
    if style:
        e["style"] = style
    e.update(facets)
    if children:
        e["children"] = children
    return e


def text(name, rect, value="", size=22, align="left", color="#FFFFFF", style="label", rich=False, **extra):
    t = {"text": value, "size": size, "align": align, "color": color}
    if rich:
        t["rich_text"] = True
    return element(name, rect, style, text=t, **extra)


def button(name, rect, label, operation, style="primary_button", active=True, interactable=True,
           component="MainMenu", target="Main Camera", size=22, children=None, then=None, inset=0):
    """A button calling `operation`; `then` lists further bindings the click calls.
    `inset` keeps the label clear of an icon at the button's left edge, so that
    larger text wraps beside the icon, not under it."""
    right = 8 if inset else 0
    kids = [text(name + "_label", [inset, 0, rect[2] - inset - right, rect[3]], label, size=size,
                 align="center", style="button_label")]
    if children:
        kids += children
    b = {"interactable": interactable}
    on_click = {"target": target, "component": component, "operation": operation}
    if then:
        on_click = [on_click] + then
    return element(name, rect, style, kids, active=active, button=b, on_click=on_click)


def canvas(name, rect, enabled, sort, style="panel", children=None, escape=None, **extra):
    """A canvas; `escape` names the control inside it that the Escape key presses
    while it is the topmost canvas shown (its close or cancel button)."""
    facet = {"enabled": enabled, "sort_order": sort}
    if escape:
        facet["escape"] = escape
    return element(name, rect, style, children, canvas=facet, **extra)


def popup(name, title, body_children, sort=6, h=360, escape=None):
    """A centred popup panel, hidden until its canvas is enabled."""
    y = (H - h) // 2
    kids = [text(name + "_title", [20, 16, 440, 40], title, size=26, align="center", style="title")]
    kids += body_children
    return canvas(name, [30, y, 480, h], False, sort, "popup", kids, escape=escape)


# ---- Header, tab bar, banner slot (Canvas_Main) ---------------------------------

def header():
    return element("Header", [0, 0, W, HEADER_H], "header", [
        text("Title", [20, 14, 300, 36], "PRIZE DRAW", size=28, color=GOLD, style="title"),
        text("SeasonEndsLabel", [20, 54, 250, 22], "Draw in", size=17, color="#A0A4B8"),
        text("season_ends1", [20, 76, 250, 38], "0:00:00:00", size=30, style="countdown"),
        text("PrizeLabel", [290, 54, 230, 22], "Prize pool", size=17, align="right", color="#A0A4B8"),
        text("prize_money1", [290, 76, 230, 38], "\u00A350", size=30, align="right", color=GOLD, style="prize"),
        # The draw's time in UTC and in the player's own zone, under the countdown.
        text("draw_time_local", [20, 118, 500, 24], "", size=16, color="#A0A4B8"),
    ])


def tab_bar():
    kids = []
    tab_w = W // len(TABS)
    for i, tab in enumerate(TABS):
        rect = [i * tab_w, 0, tab_w, TAB_H]
        # News is highlighted at first; the tab operations take over from there.
        highlighted = tab == "News"
        # The News tab also fetches the period's puzzles, which show its panel.
        then = [FETCH_PUZZLES] if tab == "News" else None
        kids.append(button("Button_" + tab, rect, tab, "show" + tab, style="tab", active=not highlighted,
                           size=16, then=then))
        kids.append(button("Button_" + tab + "_Focus", rect, tab, "show" + tab, style="tab_focus",
                           active=highlighted, size=16, then=then))
    # Adverts still worth a ticket, on the Tickets tab.
    kids.append(text("tickets_remaining1", [2 * tab_w + tab_w - 34, 6, 28, 24], "0", size=14,
                     align="center", style="badge", color="#12131A"))
    return element("TabBar", [0, H - TAB_H, W, TAB_H], "tab_bar", kids)


def banner_slot():
    return element("PersonaParent", [0, H - TAB_H - BANNER_H, W, BANNER_H], "banner_slot", [
        element("blankspacer", [0, 0, W, 4], "spacer"),
    ])


def canvas_main():
    # Under the panels: what shows while no panel is up (the puzzles or the
    # results still on their way), so the screen is never blank.
    # The whole content area, its text centred in it: larger text then has room
    # and pushes nothing (the banner and the tab bar below it keep their place).
    waiting = text("ContentLoadingText", [20, CONTENT_Y, W - 40, CONTENT_H], "Loading\u2026",
                   size=20, align="center", color="#9AA0B4")
    return canvas("Canvas_Main", [0, 0, W, H], True, 0, "background",
                  [header(), waiting, banner_slot(), tab_bar()])


# ---- Panels ---------------------------------------------------------------------

# Panels are cards with one margin from the screen's edges, the header and the
# banner. Their contents are written on the 540 x 660 content area and moved onto
# the card: the same place on the screen, a little higher on the card; one that
# fills the content area fills the card.
CARD_MARGIN = 8


def card_rect():
    return [CARD_MARGIN, CONTENT_Y + CARD_MARGIN, W - 2 * CARD_MARGIN, CONTENT_H - 2 * CARD_MARGIN]


def on_card(children):
    for child in children:
        x, y, w, h = child["rect"]
        if [x, y, w, h] == [0, 0, W, CONTENT_H]:
            child["rect"] = [0, 0, W - 2 * CARD_MARGIN, CONTENT_H - 2 * CARD_MARGIN]
        else:
            child["rect"] = [x - CARD_MARGIN, y - CARD_MARGIN // 2, w, h]
    return children


def panel(name, children, sort=1, **extra):
    return canvas(name, card_rect(), False, sort, "panel", on_card(children), **extra)


def canvas_news():
    return panel("Canvas_News", [
        text("NewsTitle", [20, 16, 500, 36], "Today's puzzles", size=26, style="title"),
        text("NewsBody", [20, 60, 500, 60],
             "Solve a Sudoku of each difficulty for a free ticket each. New puzzles every day at 12:00 UTC.",
             size=18, color="#C8CBD9"),
        button("Button_SudokuEasy", [20, 140, 500, 64], "Easy", "showSudokuEasy"),
        button("Button_SudokuMedium", [20, 220, 500, 64], "Medium", "showSudokuMedium"),
        button("Button_SudokuHard", [20, 300, 500, 64], "Hard", "showSudokuHard"),
        text("NewsSolvedHint", [20, 384, 500, 48], "A puzzle you have solved stays greyed out until the next one.",
             size=16, align="center", color="#9AA0B4"),
    ])


def empty_list_text(name, list_rect, value):
    """What a list says while it holds no row, over the middle of the list."""
    x, y, w, h = list_rect
    return text(name, [x, y + h // 2 - 60, w, 40], value, size=18, align="center", color="#9AA0B4")


def canvas_chat():
    # The newest message is at the top, so the field to write one sits there too,
    # under the title: with larger text the list below gives way (it scrolls),
    # never the field and its Send.
    content = [10, 124, 520, 522]
    return panel("Canvas_Chat", [
        text("ChatTitle", [20, 10, 500, 36], "Global chat", size=26, style="title"),
        element("ChatSend", [10, 56, 400, 56], "field", input={"text": "", "placeholder": "Say something"}),
        button("Button_ChatSend", [420, 56, 110, 56], "Send", "ChatSend"),
        # Newest message at the top; rows come from Prefabs/ChatMessage.
        element("Chat_Content", content, "list", [
            element("blankspacer", [0, 0, 520, 4], "spacer"),
        ], layout="vertical"),
        # Until the feed arrives; then "No messages yet" when it holds none.
        empty_list_text("Chat_Empty", content, "Loading messages\u2026"),
    ])


def advert_offers():
    """The audio and video advert offers of the Tickets panel."""
    return [
        canvas("Canvas_AudioAdAvailable", [20, 300, 500, 72], False, 2, "offer", [
            button("Button_AudioAdAvailable", [0, 0, 500, 72], "Listen to an audio ad: +1 ticket",
                   "showAudioAdOptions", component="AudioAdHandler", target="AudioMobPluginPrefab",
                   interactable=False, inset=58),
            # Blinks together with the offer button.
            element("Button_AudioAdAvailableBattle", [14, 16, 40, 40], "offer_icon",
                    image={"sprite": "Images/AudioAd", "color": "#FFFFFF"}),
        ]),
        canvas("Canvas_AudioAdAvailableOdeeo", [20, 300, 500, 72], False, 2, "offer", [
            button("Button_AudioAdAvailableOdeeo", [0, 0, 500, 72], "Listen to an audio ad: +1 ticket",
                   "playOdeeoAd", component="AudioAdHandler", target="AudioMobPluginPrefab",
                   interactable=False),
        ]),
        canvas("Canvas_AudioAdAvailableGadsme", [20, 300, 500, 72], False, 2, "offer", [
            button("Button_AudioAdAvailableGadsme", [0, 0, 500, 72], "Audio ad", "hideAudioAds",
                   component="AudioAdHandler", target="AudioMobPluginPrefab", interactable=False),
        ]),
        canvas("Canvas_AudioAdNotAvailable", [20, 300, 500, 72], False, 2, "offer", [
            text("AudioAdNotAvailableText", [0, 0, 500, 72], "No audio ad right now", size=18,
                 align="center", color="#A0A4B8"),
        ]),
        canvas("Canvas_AudioAdNotAvailableText", [20, 380, 500, 40], False, 2, "note", [
            text("AudioAdNotAvailableTextLabel", [0, 0, 500, 40], "Come back soon for more ads", size=16,
                 align="center", color="#A0A4B8"),
        ]),
        canvas("Canvas_AudioAdNotAvailableTextBattle", [20, 420, 500, 40], False, 2, "note", [
            text("AudioAdNotAvailableTextBattleLabel", [0, 0, 500, 40], "Come back soon for more ads",
                 size=16, align="center", color="#A0A4B8"),
        ]),
        canvas("Canvas_AudioMob", [20, 300, 500, 72], False, 2, "offer", [
            button("Button_Audio_Mob_Play", [0, 0, 500, 72], "Play", "RequestAndPlayAudioMobAd",
                   component="AudioAdHandler", target="AudioMobPluginPrefab", interactable=False),
        ]),
        text("advert_response", [20, 460, 500, 28], "", size=16, align="center", color="#A0A4B8"),
        # While the game-server link is down: why the offers and the leaderboard wait.
        text("OfflineReason", [20, 488, 500, 28], "", size=15, align="center", color="#A0A4B8"),
        canvas("Canvas_VideoAdAvailableUnity", [20, 384, 500, 72], False, 2, "offer", [
            button("Button_VideoAdAvailableUnity", [0, 0, 500, 72], "Watch a video: +1 ticket",
                   "ShowRewardedAd", component="VideoAdHandler", target="Button_VideoAdAvailable",
                   interactable=False),
        ]),
        dict(button("Button_VideoAdAvailable", [20, 384, 500, 72], "Watch a video: +1 ticket", "ShowRewardedAd",
                    component="VideoAdHandler", target="Button_VideoAdAvailable", interactable=False),
             components=[{"type": "VideoAdHandler"}]),
    ]


def reward_ledger():
    """Today's awards, over the tickets panel: a child canvas, so it hides with it."""
    return canvas("Canvas_RewardLedger", [0, 0, W, CONTENT_H], False, 3, "panel", [
        text("RewardLedgerTitle", [20, 12, 380, 40], "Today's awards", size=26, style="title"),
        button("Button_CloseRewardLedger", [420, 12, 100, 40], "Close", "Close", style="secondary_button",
               size=18, component="RewardLedger", target="Canvas_RewardLedger"),
        text("RewardLedger_summary", [20, 58, 500, 26], "", size=17, color="#A0A4B8"),
        element("Content_RewardLedger", [10, 94, 520, 550], "list", [
            element("blankspacer", [0, 0, 520, 4], "spacer"),
        ], layout="vertical"),
    ], components=[{"type": "RewardLedger"}])


def canvas_tickets():
    return panel("Canvas_Tickets", [
        text("ticket_count", [20, 16, 450, 44], "You have <color=#FFB800>0</color> Tickets", size=28,
             style="title", rich=True),
        text("tickets_remaining2", [480, 22, 32, 28], "0", size=16, align="center", style="badge",
             color="#12131A"),
        # What the badge counts.
        text("tickets_remaining_text", [20, 62, 500, 24], "", size=17, color="#C8CBD9"),
        # The header shows the countdown and the prize large; here they are the
        # panel's subtitle, each label over its value (as in the header), so that
        # larger text never wraps a label around its value.
        text("SeasonEndsLabel2", [20, 90, 240, 20], "Draw in", size=15, color="#A0A4B8"),
        text("season_ends2", [20, 110, 240, 26], "0:00:00:00", size=17, style="countdown"),
        text("PrizeLabel2", [280, 90, 240, 20], "Prize pool", size=15, align="right", color="#A0A4B8"),
        text("prize_money2", [280, 110, 240, 26], "\u00A350", size=17, align="right", color=GOLD, style="prize"),
        # The draw's fingerprint (src/draw/): filled when the panel opens.
        text("draw_fingerprint", [20, 142, 500, 20], "", size=14, color="#A0A4B8"),
        text("AudioCountLabel", [20, 172, 300, 30], "Audio ads left", size=20),
        text("AudioCount", [340, 172, 180, 30], "0/0", size=20, align="right"),
        text("VideoCountLabel", [20, 210, 300, 30], "Videos left", size=20),
        text("VideoCount", [340, 210, 180, 30], "0/0", size=20, align="right"),
    ] + advert_offers() + [
        button("Button_TicketLeaderboard", [20, 520, 500, 60], "Ticket leaderboard", "showTicketLeaderboard",
               style="secondary_button"),
        button("Button_RewardLedger", [20, 592, 500, 52], "Today's awards", "Open", style="secondary_button",
               component="RewardLedger", target="Canvas_RewardLedger", size=20),
        reward_ledger(),
    ])


def canvas_referrals():
    return panel("Canvas_Referrals", [
        text("ReferralsTitle", [20, 16, 500, 36], "Invite friends", size=26, style="title"),
        text("Text_UserName", [20, 70, 500, 32], "", size=22),
        text("ReferralCountLabel", [20, 120, 300, 30], "Friends referred", size=20, color="#A0A4B8"),
        text("referral_count", [340, 120, 180, 30], "0", size=20, align="right"),
        text("ReferralTicketsLabel", [20, 160, 300, 30], "Tickets from referrals", size=20, color="#A0A4B8"),
        text("referral_tickets", [340, 160, 180, 30], "0", size=20, align="right"),
        text("ReferralCodeLabel", [20, 220, 300, 30], "Your code", size=20, color="#A0A4B8"),
        text("referral_code", [20, 252, 500, 44], "", size=32, color=GOLD, style="prize"),
        text("referral_link", [20, 310, 500, 30], "", size=16, color="#C8CBD9"),
        button("Button_CopyRefCode", [20, 360, 500, 60], "Copy my link", "copy_ref_code"),
    ])


def canvas_results():
    content = [10, 64, 520, 580]
    return panel("Canvas_Results", [
        text("ResultsTitle", [20, 16, 500, 36], "Past draws", size=26, style="title"),
        # Rows come from Prefabs/PrizeHistory, in record order.
        element("Content_PrizeHistory", content, "list", [
            element("blankspacer", [0, 0, 520, 4], "spacer"),
        ], layout="vertical"),
        empty_list_text("Results_Empty", content, "No draws yet"),
    ])


def canvas_options():
    links = ["facebook_group", "telegram", "discord", "facebook", "twitter", "more_games", "privacy", "terms"]
    labels = {"facebook_group": "Community", "telegram": "Telegram", "discord": "Discord",
              "facebook": "Facebook", "twitter": "Twitter", "more_games": "More games",
              "privacy": "Privacy", "terms": "Terms"}
    kids = [
        text("OptionsTitle", [20, 16, 500, 36], "Options", size=26, style="title"),
        text("MusicLabel", [20, 70, 160, 40], "Music", size=20),
        element("Slider_Handle_Music", [190, 70, 330, 40], "slider", slider={"value": 0.4, "min": 0, "max": 1},
                on_click=menu_click("onMusicVolumeChange")),
        text("SfxLabel", [20, 124, 160, 40], "Effects", size=20),
        element("Slider_Handle_SFX", [190, 124, 330, 40], "slider", slider={"value": 0.4, "min": 0, "max": 1},
                on_click=menu_click("onSFXVolumeChange")),
        text("NotificationsLabel", [20, 180, 300, 48], "Notifications", size=20),
        button("Switch_Notifications_On", [380, 180, 140, 48], "On", "turn_off_notifications",
               style="switch_on"),
        button("Switch_Notifications_Off", [380, 180, 140, 48], "Off", "turn_on_notifications",
               style="switch_off", active=False),
    ]
    for i, link in enumerate(links):
        col, row = i % 2, i // 2
        kids.append(button("Button_" + link, [20 + col * 255, 244 + row * 60, 245, 52], labels[link], link,
                           style="secondary_button", size=18))
    kids.append(button("Button_BlockedPlayers", [20, 488, 245, 52], "Blocked players", "showBlockedPlayers",
                       style="secondary_button", size=18))
    kids.append(button("Button_SignOut", [275, 488, 245, 52], "Sign out", "signOut",
                       style="secondary_button", size=18))
    kids.append(button("Button_DeleteAccount", [20, 552, 500, 52], "Delete account", "delete_account",
                       style="danger_button"))
    return panel("Canvas_Options", kids)


def canvas_blocked_players():
    """The players blocked in the chat, over the options panel, each with Unblock."""
    content = [10, 64, 520, 580]
    return panel("Canvas_Blocked", sort=3, escape="Button_CloseBlocked", children=[
        text("BlockedTitle", [20, 12, 380, 40], "Blocked players", size=26, style="title"),
        button("Button_CloseBlocked", [420, 12, 100, 40], "Close", "closeBlockedPlayers",
               style="secondary_button", size=18),
        # Rows come from Prefabs/BlockedPlayer.
        element("Content_Blocked", content, "list", [
            element("blankspacer", [0, 0, 520, 4], "spacer"),
        ], layout="vertical"),
        empty_list_text("Blocked_Empty", content, ""),
    ])


# The board: 9x9 cells in 3x3 boxes. The board's own colour shows through its
# outer border and the wider gaps between boxes (the heavy lines), each box's
# colour through the narrow gaps between its cells (the thin lines).
CELL = 50
THIN = 2
THICK = 4
BORDER = 4
BOX = 3 * CELL + 2 * THIN
BOARD = 2 * BORDER + 3 * BOX + 2 * THICK  # 478
BOARD_X = (W - BOARD) // 2
BOARD_Y = 62


def cell_origin(index):
    """The left (or top) edge of column (or row) `index` within the board."""
    return BORDER + (index // 3) * (BOX + THICK) + (index % 3) * (CELL + THIN)


def canvas_sudoku_board():
    boxes = []
    for b in range(9):
        row, col = divmod(b, 3)
        boxes.append(element("SudokuBox%d" % (b + 1), [BORDER + col * (BOX + THICK), BORDER + row * (BOX + THICK),
                                                        BOX, BOX], "board_box"))
    cells = []
    for k in range(81):
        row, col = divmod(k, 9)
        n = k + 1
        # Placed by its position, with the rect around it: a cell's world position
        # is its centre, which is where the entry panel is moved to.
        cx, cy = cell_origin(col) + CELL / 2, cell_origin(row) + CELL / 2
        half = CELL / 2
        cells.append(element("s%d" % n, [-half, -half, CELL, CELL], "cell", [
            # First text: the player's entry; second: the given digit.
            text("s%d_entry" % n, [0, 0, CELL, CELL], "", size=26, align="center", color=GOLD,
                 style="cell_entry"),
            text("s%d_given" % n, [0, 0, CELL, CELL], "", size=26, align="center", color="#F2F3F7",
                 style="cell_given"),
        ], button={"interactable": True}, position=[cx, -cy, 0], components=[{"type": "SudokuSquare"}]))
    return panel("Canvas_Sudoku_Board", [
        # The row above the board keeps its size with larger text, as the board
        # does: the board and its digit pad under it stay on the card.
        element("SudokuBar", [CARD_MARGIN, CARD_MARGIN // 2, W - 2 * CARD_MARGIN, 60], "board_bar", [
            text("sudoku_difficulty", [12, 8, 300, 40], "", size=26, style="title"),
            button("Button_SudokuReset", [372, 8, 140, 40], "Reset", "sudoku_reset", style="secondary_button",
                   size=18),
        ]),
        element("Board", [BOARD_X, BOARD_Y, BOARD, BOARD], "board", boxes + cells + [canvas_sudoku_entry()]),
        button("Button_SudokuSubmitBoard", [20, BOARD_Y + BOARD + 18, 500, 56], "Submit", "sudoku_submit"),
        text("SudokuHint", [20, BOARD_Y + BOARD + 80, 500, 24], "Tap a cell, then a digit. Keys 1-9 and arrows work too.",
             size=15, align="center", color="#9AA0B4"),
    ], sort=1)


def canvas_sudoku_entry():
    """The digit pad. It lives on the board (hidden with it); the tap moves it to
    the cell's centre, but the front end places it by the board, never over a
    cell: beside the board where the screen has room, else under it (over the
    Submit button, which the pad's Close brings back)."""
    key, gap, pad = 48, 6, 10
    digits = []
    for d in range(1, 10):
        digits.append(button("sudoku_input_button%d" % d, [pad + (d - 1) * (key + gap), pad, key, key], str(d),
                             "sudoku_%d" % d, style="digit", size=24))
    pad_w = 2 * pad + 9 * key + 8 * gap
    close_h = 32
    pad_h = pad + key + 6 + close_h + pad
    return canvas("Canvas_Sudoku_Entry", [0, 0, BOARD, BOARD], False, 4, None, [
        element("SudokuEntryPanel", [0, 0, pad_w, pad_h], "entry_panel", digits + [
            button("Button_SudokuCloseEntry", [pad, pad + key + 6, pad_w - 2 * pad, close_h], "Close",
                   "sudoku_close_entry_panel", style="secondary_button", size=18),
        ]),
    ])


def sudoku_popups():
    return [
        popup("Canvas_Sudoku_Complete", "Board complete", [
            text("SudokuCompleteText", [20, 64, 440, 70], "Every cell holds a digit. Submit your solution?",
                 size=20, align="center"),
            button("Button_SudokuSubmit", [20, 150, 440, 60], "Submit", "sudoku_submit"),
            # Drawing the board again closes this panel and keeps every entry.
            button("Button_SudokuKeepEditing", [20, 224, 440, 56], "Keep editing", "displaySudoku",
                   style="secondary_button"),
        ], sort=5, h=310, escape="Button_SudokuKeepEditing"),
        popup("Canvas_Sudoku_ConfirmReset", "Reset board?", [
            text("SudokuResetText", [20, 70, 440, 80], "Your entries on this board will be cleared.", size=20,
                 align="center"),
            button("Button_SudokuConfirmReset", [20, 170, 210, 60], "Reset", "sudoku_confirm_reset",
                   style="danger_button"),
            button("Button_SudokuCancelReset", [250, 170, 210, 60], "Cancel", "sudoku_cancel_reset",
                   style="secondary_button"),
        ], sort=5, h=260, escape="Button_SudokuCancelReset"),
        popup("Canvas_Sudoku_Correct", "Correct!", [
            text("SudokuCorrectText", [20, 70, 440, 80], "Well done: one ticket is yours.", size=20,
                 align="center"),
            button("Button_SudokuCorrectClose", [20, 170, 440, 60], "Close", "close_sudoku_review"),
        ], sort=5, h=260, escape="Button_SudokuCorrectClose"),
        popup("Canvas_Sudoku_Wrong", "Not quite", [
            text("SudokuWrongText", [20, 70, 440, 80], "Some digits are wrong. Keep trying!", size=20,
                 align="center"),
            button("Button_SudokuWrongClose", [20, 170, 440, 60], "Close", "close_sudoku_review"),
        ], sort=5, h=260, escape="Button_SudokuWrongClose"),
    ]


def canvas_ticket_leaderboard():
    return panel("Canvas_TicketLeaderboard", sort=3, escape="Button_CloseLeaderboard", children=[
        text("TicketLeaderboardTitle", [20, 12, 380, 40], "Ticket leaderboard", size=26, style="title"),
        button("Button_CloseLeaderboard", [420, 12, 100, 40], "Close", "closeLeaderboard",
               style="secondary_button", size=18),
        # The recyclable view builds only the rows in view (Prefabs/TicketLeaders).
        element("Content_TicketLeaderboard", [10, 64, 520, 580], "list", [
            element("blankspacer", [0, 0, 520, 4], "spacer"),
        ], layout="vertical",
            components=[{"type": "RecyclableScrollRect", "fields": {"cell_prefab": "Prefabs/TicketLeaders"}}]),
        empty_list_text("TicketLeaderboard_Empty", [10, 64, 520, 580], ""),
    ])


def chat_moderation():
    # The moderator's part is a canvas inside the box, so that closing the box
    # hides it too; ChatReport shows it for moderators only.
    admin = canvas("Canvas_Chat_Admin", [0, 292, 480, 120], False, 7, "panel", [
        text("ChatAdminTitle", [20, 8, 440, 30], "Moderator", size=18, align="center", color="#A0A4B8"),
        button("Button_DeleteChat", [20, 44, 210, 56], "Delete", "deleteChat", style="danger_button"),
        button("Button_BanUser", [250, 44, 210, 56], "Ban", "banUser", style="danger_button"),
    ])
    return [
        popup("Canvas_Chat_Report", "Message", [
            button("Button_ReportChat", [20, 70, 440, 56], "Report", "reportChat"),
            button("Button_BlockUser", [20, 136, 440, 56], "Block author", "blockUser",
                   style="secondary_button"),
            button("Button_CloseReportBox", [20, 202, 440, 56], "Cancel", "closeReportBox",
                   style="secondary_button"),
            admin,
        ], sort=6, h=280, escape="Button_CloseReportBox"),
        # A ban takes the author's messages away for good: asked once more.
        popup("Canvas_ConfirmBan", "Ban this player?", [
            text("ConfirmBanText", [20, 64, 440, 70], "Their messages are deleted and they can no longer chat.",
                 size=18, align="center"),
            button("Button_ConfirmBan", [20, 150, 210, 60], "Ban", "confirmBan", style="danger_button"),
            button("Button_CancelBan", [250, 150, 210, 60], "Cancel", "cancelBan", style="secondary_button"),
        ], sort=8, h=240, escape="Button_CancelBan"),
    ]


def ranking_views():
    """The two ranking scroll views. Nothing fills their lists, so they show no
    rows; they stay inactive, and their adapters with them."""
    def view(name, adapter):
        return element(name, [10, 64, 520, 580], "list", layout="vertical", components=[
            {"type": "RecyclableScrollRect", "fields": {"cell_prefab": "Prefabs/RankingCell"}},
            {"type": adapter, "fields": {"_recyclableScrollRect": {"ref": name}}},
        ])
    return element("RankingViews", [0, CONTENT_Y, W, CONTENT_H], active=False, children=[
        view("Scroll_Ranking", "RecycleScrollHandler"),
        view("Scroll_RankingPrevious", "RecycleScrollHandlerPrevious"),
    ])


def account_panels():
    return [
        popup("Canvas_ConfirmDeleteAccount", "Delete account?", [
            text("DeleteAccountText", [20, 64, 440, 60], "Enter your password to delete your account for good.",
                 size=18, align="center"),
            element("delete_input_field", [20, 140, 440, 56], "field",
                    input={"text": "", "password": True, "placeholder": "Password"}),
            button("Button_ConfirmDeleteAccount", [20, 220, 210, 60], "Delete", "options_confirm_delete_account",
                   style="danger_button"),
            button("Button_CancelDeleteAccount", [250, 220, 210, 60], "Cancel", "options_cancel_delete_account",
                   style="secondary_button"),
        ], sort=8, h=310, escape="Button_CancelDeleteAccount"),
        # The end of a deletion either way: the account is gone, or a refused
        # password ended the session. Its one way out is the title screen (what
        # "terminated" means); Escape presses it too.
        canvas("Canvas_AccountDeleted", [0, 0, W, H], False, 15, "overlay", [
            text("account_deletion_text", [40, 360, 460, 160], "Your account has been deleted.", size=24,
                 align="center", style="title"),
            button("Button_AccountDeletedOk", [120, 540, 300, 60], "Back to sign-in", "closeAccountDeleted"),
        ], escape="Button_AccountDeletedOk"),
    ]


def other_popups():
    return [
        popup("Canvas_audio_disturbed", "Ad interrupted", [
            text("AudioDisturbedText", [20, 64, 440, 90],
                 "The app lost focus while the ad played, so it earns no ticket.", size=20, align="center"),
            button("Button_CloseAdInterrupted", [20, 180, 440, 60], "OK", "closeAdInterrupted"),
        ], sort=9, h=270, escape="Button_CloseAdInterrupted"),
        popup("Canvas_Error", "Something went wrong", [
            text("ErrorText", [20, 64, 440, 90], "Please try again later.", size=20, align="center"),
        ], sort=9, h=200),
        canvas("Canvas_Response", [30, 330, 480, 300], False, 9, "popup", [
            text("ResponseTitle", [20, 16, 440, 40], "", size=26, align="center", style="title"),
            text("ResponseMessage", [20, 70, 440, 200], "", size=20, align="center"),
        ]),
    ]


def canvas_winner():
    # The winner moment: over the results once the draw the player was in is decided.
    return popup("Canvas_Winner", "The draw is done", [
        text("Winner_text", [20, 64, 440, 110], "", size=20, align="center"),
        button("Button_WinnerOk", [20, 190, 440, 60], "OK", "closeWinner"),
    ], sort=9, h=280, escape="Button_WinnerOk")


def canvas_loading():
    return canvas("Canvas_loading", [0, 0, W, H], True, 10, "overlay", [
        element("loading_pioneer", [220, 380, 100, 120], "loading_figure", animator={"walking": True},
                image={"sprite": "Images/Pioneer", "color": "#FFFFFF"}),
        text("LoadingText", [20, 520, 500, 40], "Loading...", size=24, align="center"),
    ])


def canvas_data_error():
    # Above the loading panel: a data reply the menu cannot read ends the loading
    # with its reason and a way back to the sign-in.
    return popup("Canvas_DataError", "Server Error", [
        text("DataErrorText", [20, 64, 440, 150], "", size=18, align="center"),
        button("Button_DataErrorBack", [20, 230, 440, 60], "Back to sign-in", "backToTitlescreen"),
    ], sort=12, h=320)


def canvas_offline():
    # The thin bar while the game-server link is down ("Offline — reconnecting…"),
    # and for a moment once it is back ("Back online"): in the header, over the
    # line of the draw's time, so that it covers nothing of the panel below.
    return canvas("Canvas_Offline", [0, HEADER_H - 36, W, 34], False, 11, "toast", [
        text("Offline_text", [12, 0, W - 24, 34], "", size=16, align="center"),
    ])


def canvas_toast():
    # The short answer of a tap that changes nothing on screen ("Link copied",
    # "Reported"): over everything, above the banner, gone after a few seconds.
    return canvas("Canvas_Toast", [40, H - TAB_H - BANNER_H - 72, W - 80, 56], False, 25, "toast", [
        text("Toast_text", [12, 0, W - 104, 56], "", size=18, align="center"),
    ], components=[{"type": "Toast"}])


def canvas_status():
    # The status line sits above everything, the loading panel included, so a
    # start-up problem is visible.
    return canvas("Canvas_Status", [0, 0, W, 24], True, 20, "status_bar", [
        text("error_text", [8, 2, 524, 20], "", size=13, color="#9AA0B4", style="status"),
    ])


def main_camera():
    fields = {}
    for tab in TABS:
        fields["Button_" + tab] = {"ref": "Button_" + tab}
        fields["Button_" + tab + "_Focus"] = {"ref": "Button_" + tab + "_Focus"}
    for name in ["tickets_remaining1", "tickets_remaining2", "loading_pioneer", "Switch_Notifications_On",
                 "Switch_Notifications_Off"]:
        fields[name] = {"ref": name}
    return {"name": "Main Camera", "rect": [0, 0, W, H],
            "components": [{"type": "MainMenu", "fields": fields}]}


def notifications():
    # The push registration and the local reminders run once each time the main
    # scene starts. They start before "Main Camera", so the menu's own status
    # (the game-server link) follows the push registration's line on "error_text".
    return {"name": "Notifications", "rect": [0, 0, 0, 0],
            "components": [{"type": "PushNotifications"}, {"type": "Notifications"}]}


def scene():
    elements = [
        notifications(),
        main_camera(),
        canvas_main(),
        canvas_news(),
        canvas_chat(),
        canvas_tickets(),
        canvas_referrals(),
        canvas_results(),
        canvas_options(),
        canvas_blocked_players(),
        canvas_sudoku_board(),
        canvas_ticket_leaderboard(),
    ]
    elements += sudoku_popups() + chat_moderation() + account_panels() + other_popups()
    elements += [
        # The audio advert handler; it survives scene changes.
        {"name": "AudioMobPluginPrefab", "rect": [0, 0, 0, 0], "components": [{"type": "AudioAdHandler"}]},
        ranking_views(),
        canvas_loading(),
        canvas_data_error(),
        canvas_winner(),
        canvas_offline(),
        canvas_toast(),
        canvas_status(),
    ]
    return {"name": "Main", "elements": elements}


def main():
    out = pathlib.Path(__file__).resolve().parent.parent / "assets" / "scenes" / "Main.json"
    out.write_text(json.dumps(scene(), indent=1) + "\n")
    print("wrote", out)


if __name__ == "__main__":
    main()
