#include <gadgets/ready_made.hpp>

namespace gadgets {

namespace {

// The motion tracker: a finished answer in the shape the prompt asks for,
// with the video it comes from and what the person wanted different.
constexpr std::string_view k_motion_tracker = R"build({
  "name": "Motion tracker",
  "about": "A handheld radar with a touch screen that looks like a game and shows where people move, up to 6 meters away, also behind thin walls.",
  "time": "About 4 hours, plus 5 hours of printing",
  "battery": "About 9 hours",
  "look": "radar",
  "video": {
    "url": "https://www.youtube.com/watch?v=Qm7tRk2Lx9A",
    "title": "I built a radar that sees people through walls"
  },
  "want": "The same tracker, but with the power bank inside so it charges over USB-C, and a case I can print without supports.",
  "parts": [
    {
      "name": "24 GHz radar sensor",
      "model": "MT-24 multi-target radar, 24 GHz",
      "what": "Sends out radio waves and hears their echoes, so it knows where up to three people are and how they move, up to 6 meters away, also through thin walls, doors and drywall.",
      "group": "sensor",
      "qty": 1,
      "price": 11.9,
      "shop": "Sensor Corner",
      "url": "https://sensorcorner.example.com/mt-24-radar",
      "seen": "2026-11-14",
      "size": [
        44,
        20,
        6
      ],
      "place": [
        28,
        24,
        33
      ],
      "optional": false,
      "maybe": false,
      "note": "The flat side with the gold patches must face outwards, through the radar window of the case. Nothing metal may sit in front of it."
    },
    {
      "name": "6-axis motion sensor",
      "model": "IMU-6 breakout, I2C",
      "what": "Feels when you turn or tilt the tracker, so the radar picture stays pointed the right way while you walk.",
      "group": "sensor",
      "qty": 1,
      "price": 4.5,
      "shop": "Sensor Corner",
      "url": "https://sensorcorner.example.com/imu-6-breakout",
      "seen": "2026-11-14",
      "size": [
        21,
        16,
        3
      ],
      "place": [
        70,
        8,
        20
      ],
      "optional": true,
      "maybe": true,
      "note": "Only worth it if you walk around with the tracker. Standing still, the picture is the same without it."
    },
    {
      "name": "ESP32-S3 board with 2.8 inch touch screen",
      "model": "S3 Touch 2.8, 320 x 240",
      "what": "The brain and the screen in one: it reads the radar, draws the sweeping radar picture like a game and reacts to your finger.",
      "group": "brain",
      "qty": 1,
      "price": 24.9,
      "shop": "Maker Parts Co.",
      "url": "https://makerparts.example.com/s3-touch-2-8",
      "seen": "2026-11-14",
      "size": [
        86,
        50,
        12
      ],
      "place": [
        7,
        10,
        3
      ],
      "optional": false,
      "maybe": false,
      "note": "Get the version with the capacitive touch screen; the resistive one needs a hard press."
    },
    {
      "name": "Power bank",
      "model": "Nitecore NB Air, 5000 mAh",
      "what": "Feeds the board through USB-C for about 9 hours of tracking and charges like any phone power bank.",
      "group": "power",
      "qty": 1,
      "price": 39.95,
      "shop": "Outdoor Power Store",
      "url": "https://outdoorpower.example.com/nb-air-5000",
      "seen": "2026-11-14",
      "size": [
        87,
        47,
        15
      ],
      "place": [
        6,
        11,
        17
      ],
      "optional": false,
      "maybe": false,
      "note": "It stays a power bank: slide it out of the tray to charge your phone."
    },
    {
      "name": "Short USB-C cable",
      "model": "USB-C to USB-C, 10 cm, angled",
      "what": "Connects the power bank to the board inside the case.",
      "group": "power",
      "qty": 1,
      "price": 5.49,
      "shop": "Maker Parts Co.",
      "url": "https://makerparts.example.com/usb-c-10cm-angled",
      "seen": "2026-11-14",
      "size": [
        100,
        8,
        4
      ],
      "place": [
        4,
        2,
        16
      ],
      "optional": false,
      "maybe": false,
      "note": "The angled plug saves 15 mm inside the case."
    },
    {
      "name": "USB-C panel socket",
      "model": "USB-C female to male, panel mount, 15 cm",
      "what": "Lets you charge the power bank through a hole in the case without opening it.",
      "group": "power",
      "qty": 1,
      "price": 3.9,
      "shop": "Maker Parts Co.",
      "url": "https://makerparts.example.com/usb-c-panel-mount",
      "seen": "2026-11-14",
      "size": [
        20,
        10,
        8
      ],
      "place": [
        88,
        4,
        30
      ],
      "optional": true,
      "maybe": true,
      "note": "Only if you do not want to slide the power bank out to charge it."
    },
    {
      "name": "M2.5 screws, 6 mm",
      "model": "M2.5 x 6 mm, pan head, stainless",
      "what": "Close the back shell onto the front bezel.",
      "group": "hardware",
      "qty": 8,
      "price": 0.08,
      "shop": "Screw Bin",
      "url": "https://screwbin.example.com/m2-5x6-pan",
      "seen": "2026-11-14",
      "size": [
        2.5,
        2.5,
        6
      ],
      "place": null,
      "optional": false,
      "note": "Sold in bags of 100; one bag is plenty."
    },
    {
      "name": "M2.5 brass heat-set inserts",
      "model": "M2.5 x 4 mm, knurled",
      "what": "Melted into the printed bezel with the soldering iron, they give the screws a thread that lasts.",
      "group": "hardware",
      "qty": 8,
      "price": 0.12,
      "shop": "Screw Bin",
      "url": "https://screwbin.example.com/m2-5-heat-set-inserts",
      "seen": "2026-11-14",
      "size": [
        3.5,
        3.5,
        4
      ],
      "place": null,
      "optional": false,
      "note": "Press them in with the iron at about 220 °C, straight and slowly."
    },
    {
      "name": "M2 screws, 5 mm",
      "model": "M2 x 5 mm, pan head",
      "what": "Hold the radar sensor on its bracket.",
      "group": "hardware",
      "qty": 4,
      "price": 0.07,
      "shop": "Screw Bin",
      "url": "https://screwbin.example.com/m2x5-pan",
      "seen": "2026-11-14",
      "size": [
        2,
        2,
        5
      ],
      "place": null,
      "optional": false,
      "note": ""
    },
    {
      "name": "Jumper wires",
      "model": "Female to female, 10 cm, 20 pieces",
      "what": "Connect the radar and the motion sensor to the board's pin header without soldering.",
      "group": "hardware",
      "qty": 1,
      "price": 2.99,
      "shop": "Maker Parts Co.",
      "url": "https://makerparts.example.com/jumper-ff-10cm",
      "seen": "2026-11-14",
      "size": null,
      "place": null,
      "optional": false,
      "note": "Use them to try everything on the table first."
    },
    {
      "name": "Silicone wire, 26 AWG",
      "model": "6 colours, 2 m each",
      "what": "For the final wiring once everything works, thinner and softer than jumper wires.",
      "group": "hardware",
      "qty": 1,
      "price": 7.5,
      "shop": "Maker Parts Co.",
      "url": "https://makerparts.example.com/silicone-wire-26awg",
      "seen": "2026-11-14",
      "size": null,
      "place": null,
      "optional": false,
      "note": ""
    },
    {
      "name": "Heat-shrink tubing",
      "model": "Assorted, 2 to 6 mm",
      "what": "Covers every soldered joint so nothing can short inside the case.",
      "group": "hardware",
      "qty": 1,
      "price": 4.2,
      "shop": "Maker Parts Co.",
      "url": "https://makerparts.example.com/heat-shrink-assorted",
      "seen": "2026-11-14",
      "size": null,
      "place": null,
      "optional": false,
      "note": ""
    },
    {
      "name": "Double-sided foam tape",
      "model": "1 mm, 10 mm wide",
      "what": "Holds the motion sensor and keeps the cable from rattling.",
      "group": "hardware",
      "qty": 1,
      "price": 3.1,
      "shop": "Maker Parts Co.",
      "url": "https://makerparts.example.com/foam-tape-1mm",
      "seen": "2026-11-14",
      "size": null,
      "place": null,
      "optional": true,
      "maybe": false,
      "note": "Screws work too; the tape is just faster."
    },
    {
      "name": "Vibration motor",
      "model": "10 mm coin motor, 3 V",
      "what": "Buzzes in your hand when someone new moves in front of the tracker.",
      "group": "hardware",
      "qty": 1,
      "price": 1.5,
      "shop": "Maker Parts Co.",
      "url": "https://makerparts.example.com/coin-vibration-motor",
      "seen": "2026-11-14",
      "size": [
        10,
        10,
        3
      ],
      "place": [
        80,
        50,
        20
      ],
      "optional": true,
      "maybe": true,
      "note": "Needs a small transistor board; only worth it if you want to keep your eyes off the screen."
    },
    {
      "name": "Piezo buzzer",
      "model": "12 mm passive buzzer",
      "what": "Beeps like a game when the sweep finds someone.",
      "group": "hardware",
      "qty": 1,
      "price": 0.9,
      "shop": "Maker Parts Co.",
      "url": "https://makerparts.example.com/piezo-12mm",
      "seen": "2026-11-14",
      "size": [
        12,
        12,
        8
      ],
      "place": [
        8,
        52,
        20
      ],
      "optional": true,
      "maybe": true,
      "note": "It can be switched off in the settings screen."
    },
    {
      "name": "Screen protector",
      "model": "2.8 inch tempered glass",
      "what": "Keeps the touch screen free of scratches in a pocket.",
      "group": "hardware",
      "qty": 1,
      "price": 3.5,
      "shop": "Maker Parts Co.",
      "url": "https://makerparts.example.com/glass-2-8",
      "seen": "2026-11-14",
      "size": [
        62,
        45,
        0.3
      ],
      "place": [
        19,
        13,
        0
      ],
      "optional": true,
      "maybe": false,
      "note": ""
    },
    {
      "name": "Grip tape",
      "model": "Rubber texture, 50 x 100 mm",
      "what": "Makes the sides of the case easier to hold.",
      "group": "hardware",
      "qty": 1,
      "price": 2.5,
      "shop": "Maker Parts Co.",
      "url": "https://makerparts.example.com/grip-tape",
      "seen": "2026-11-14",
      "size": null,
      "place": null,
      "optional": true,
      "maybe": false,
      "note": ""
    },
    {
      "name": "Lanyard",
      "model": "Wrist strap with loop",
      "what": "Keeps the tracker on your wrist.",
      "group": "hardware",
      "qty": 1,
      "price": 1.99,
      "shop": "Maker Parts Co.",
      "url": "https://makerparts.example.com/wrist-strap",
      "seen": "2026-11-14",
      "size": null,
      "place": null,
      "optional": true,
      "maybe": false,
      "note": ""
    },
    {
      "name": "Soldering iron",
      "model": "Temperature controlled, 60 W",
      "what": "Solders the wires to the pins and presses the heat-set inserts into the bezel.",
      "group": "tools",
      "qty": 1,
      "price": 24.0,
      "shop": "Tool Shed",
      "url": "https://toolshed.example.com/iron-60w",
      "seen": "2026-11-14",
      "size": null,
      "place": null,
      "optional": false,
      "note": "Any iron whose temperature you can set works."
    },
    {
      "name": "Solder",
      "model": "Lead-free, 0.8 mm",
      "what": "Joins the wires to the pins.",
      "group": "tools",
      "qty": 1,
      "price": 8.9,
      "shop": "Tool Shed",
      "url": "https://toolshed.example.com/solder-0-8",
      "seen": "2026-11-14",
      "size": null,
      "place": null,
      "optional": false,
      "note": ""
    },
    {
      "name": "Wire stripper",
      "model": "For 20 to 30 AWG",
      "what": "Takes the insulation off the silicone wire ends.",
      "group": "tools",
      "qty": 1,
      "price": 9.5,
      "shop": "Tool Shed",
      "url": "https://toolshed.example.com/wire-stripper",
      "seen": "2026-11-14",
      "size": null,
      "place": null,
      "optional": false,
      "note": ""
    },
    {
      "name": "Flush cutters",
      "model": "Small, 125 mm",
      "what": "Cut wires and trim printed supports.",
      "group": "tools",
      "qty": 1,
      "price": 6.9,
      "shop": "Tool Shed",
      "url": "https://toolshed.example.com/flush-cutters",
      "seen": "2026-11-14",
      "size": null,
      "place": null,
      "optional": false,
      "note": ""
    },
    {
      "name": "Screwdriver",
      "model": "Precision set with PH0 and PH1",
      "what": "Drives the M2 and M2.5 screws.",
      "group": "tools",
      "qty": 1,
      "price": 11.0,
      "shop": "Tool Shed",
      "url": "https://toolshed.example.com/precision-screwdrivers",
      "seen": "2026-11-14",
      "size": null,
      "place": null,
      "optional": false,
      "note": ""
    },
    {
      "name": "Heat gun",
      "model": "Mini heat gun, 300 W",
      "what": "Shrinks the heat-shrink tubing evenly.",
      "group": "tools",
      "qty": 1,
      "price": 19.9,
      "shop": "Tool Shed",
      "url": "https://toolshed.example.com/mini-heat-gun",
      "seen": "2026-11-14",
      "size": null,
      "place": null,
      "optional": true,
      "maybe": false,
      "note": "A lighter held at a distance works too."
    },
    {
      "name": "Multimeter",
      "model": "Basic digital multimeter",
      "what": "Checks that 5 V arrives at the radar before you connect it.",
      "group": "tools",
      "qty": 1,
      "price": 14.9,
      "shop": "Tool Shed",
      "url": "https://toolshed.example.com/multimeter",
      "seen": "2026-11-14",
      "size": null,
      "place": null,
      "optional": true,
      "maybe": true,
      "note": "Good to have when something does not start."
    },
    {
      "name": "Hot glue gun",
      "model": "Mini, 7 mm sticks",
      "what": "Fixes the cables inside the back shell.",
      "group": "tools",
      "qty": 1,
      "price": 8.5,
      "shop": "Tool Shed",
      "url": "https://toolshed.example.com/mini-glue-gun",
      "seen": "2026-11-14",
      "size": null,
      "place": null,
      "optional": true,
      "maybe": false,
      "note": ""
    }
  ],
  "case": {
    "note": "Printed in PLA or PETG it is ready in about 5 hours. For a finished look the bezel and the back shell can be made from aluminum or carbon fiber; the radar window must stay plastic in every version.",
    "pieces": [
      {
        "name": "Front bezel",
        "what": "Frames the touch screen and holds the board with four heat-set inserts.",
        "size": [
          100,
          70,
          6
        ],
        "place": [
          0,
          0,
          0
        ],
        "plastic": false
      },
      {
        "name": "Back shell",
        "what": "The body of the tracker, with the power bank tray and the USB-C opening.",
        "size": [
          100,
          70,
          36
        ],
        "place": [
          0,
          0,
          6
        ],
        "plastic": false
      },
      {
        "name": "Radar window",
        "what": "A thin cover over the radar sensor. Radio waves pass through plastic, not through metal or carbon fiber.",
        "size": [
          50,
          26,
          1.6
        ],
        "place": [
          25,
          21,
          40.4
        ],
        "plastic": true
      },
      {
        "name": "Sensor bracket",
        "what": "Holds the radar sensor flat behind the radar window.",
        "size": [
          48,
          24,
          4
        ],
        "place": [
          26,
          22,
          36
        ],
        "plastic": true
      },
      {
        "name": "Battery tray",
        "what": "Lets the power bank slide out for charging.",
        "size": [
          90,
          50,
          3
        ],
        "place": [
          5,
          9.5,
          14
        ],
        "plastic": false
      }
    ],
    "printer": {
      "name": "Any printer with a 180 mm bed",
      "bed": [
        180,
        180,
        180
      ]
    },
    "shops": [
      {
        "name": "Metal Parts Online",
        "what": "CNC milled aluminum from your STEP files, anodized in many colours.",
        "url": "https://metalparts.example.com/cnc",
        "for": "aluminum"
      },
      {
        "name": "Quick Mill",
        "what": "Aluminum milling with a price right after the upload.",
        "url": "https://quickmill.example.com",
        "for": "aluminum"
      },
      {
        "name": "Anodize Works",
        "what": "Small runs of anodized aluminum enclosures.",
        "url": "https://anodizeworks.example.com/enclosures",
        "for": "aluminum"
      },
      {
        "name": "Cut Metal Hub",
        "what": "A network of machine shops; good for one-off pieces.",
        "url": "https://cutmetalhub.example.com",
        "for": "aluminum"
      },
      {
        "name": "Carbon Plate Shop",
        "what": "Cuts carbon fiber plates from a DXF drawing.",
        "url": "https://carbonplate.example.com/custom",
        "for": "carbon"
      },
      {
        "name": "Forged Carbon Studio",
        "what": "Forged carbon shells pressed from a printed master.",
        "url": "https://forgedcarbon.example.com",
        "for": "carbon"
      },
      {
        "name": "Weave Works",
        "what": "Carbon fiber wrapping over a printed shell.",
        "url": "https://weaveworks.example.com/wrap",
        "for": "carbon"
      },
      {
        "name": "Composite Cut",
        "what": "CNC cut carbon fiber and fiberglass sheets.",
        "url": "https://compositecut.example.com",
        "for": "carbon"
      }
    ],
    "tips": [
      {
        "title": "Print the bezel face down",
        "body": "The screen side comes out smooth on the print bed and needs no sanding.",
        "url": "",
        "for": "print"
      },
      {
        "title": "Use PETG for a pocket tracker",
        "body": "PLA softens in a hot car; PETG keeps its shape up to about 80 °C.",
        "url": "",
        "for": "print"
      },
      {
        "title": "Set the inserts before you paint",
        "body": "Paint in the holes makes the inserts sit crooked.",
        "url": "",
        "for": "print"
      },
      {
        "title": "Keep the radar window plastic",
        "body": "Metal and carbon fiber block the radar. The window must stay printed plastic, at most 2 mm thick, with no paint that holds metal.",
        "url": "",
        "for": ""
      },
      {
        "title": "Nothing metal in front of the sensor",
        "body": "Keep screws, wires and the power bank behind the sensor, never between it and the window.",
        "url": "",
        "for": ""
      },
      {
        "title": "Order the aluminum back shell with the window cut out",
        "body": "Mill the opening for the radar window into the back shell and glue the printed window in.",
        "url": "",
        "for": "aluminum"
      },
      {
        "title": "Anodize after milling",
        "body": "Anodizing keeps the edges from staining your hands; ask the shop for a bead-blasted finish.",
        "url": "",
        "for": "aluminum"
      },
      {
        "title": "Mind the screen's antenna",
        "body": "An aluminum bezel next to the board's antenna shortens the Wi-Fi range; the tracker works without Wi-Fi.",
        "url": "",
        "for": "aluminum"
      },
      {
        "title": "Carbon fiber conducts",
        "body": "Insulate the inside of a carbon shell with tape so no pin can touch it.",
        "url": "",
        "for": "carbon"
      },
      {
        "title": "Sand carbon edges wet",
        "body": "Carbon dust is bad for your lungs; sand under water and wear a mask.",
        "url": "",
        "for": "carbon"
      },
      {
        "title": "Test the fit in plastic first",
        "body": "Print every piece once before you order metal or carbon, and check the screen, the sensor and the power bank fit.",
        "url": "",
        "for": ""
      }
    ]
  },
  "wires": [
    {
      "from": {
        "part": "24 GHz radar sensor",
        "pin": "5V"
      },
      "to": {
        "part": "ESP32-S3 board with 2.8 inch touch screen",
        "pin": "5V"
      },
      "color": "red",
      "note": "The radar needs 5 V; the board's 3V3 pin is not enough."
    },
    {
      "from": {
        "part": "24 GHz radar sensor",
        "pin": "GND"
      },
      "to": {
        "part": "ESP32-S3 board with 2.8 inch touch screen",
        "pin": "GND"
      },
      "color": "black",
      "note": ""
    },
    {
      "from": {
        "part": "24 GHz radar sensor",
        "pin": "TX"
      },
      "to": {
        "part": "ESP32-S3 board with 2.8 inch touch screen",
        "pin": "GPIO18 (RX)"
      },
      "color": "yellow",
      "note": "Transmit goes to receive."
    },
    {
      "from": {
        "part": "24 GHz radar sensor",
        "pin": "RX"
      },
      "to": {
        "part": "ESP32-S3 board with 2.8 inch touch screen",
        "pin": "GPIO17 (TX)"
      },
      "color": "green",
      "note": ""
    },
    {
      "from": {
        "part": "Power bank",
        "pin": "USB-C out"
      },
      "to": {
        "part": "ESP32-S3 board with 2.8 inch touch screen",
        "pin": "USB-C"
      },
      "color": "",
      "note": "Through the short USB-C cable."
    },
    {
      "from": {
        "part": "6-axis motion sensor",
        "pin": "VCC"
      },
      "to": {
        "part": "ESP32-S3 board with 2.8 inch touch screen",
        "pin": "3V3"
      },
      "color": "red",
      "note": "This sensor takes 3.3 V, not 5 V."
    },
    {
      "from": {
        "part": "6-axis motion sensor",
        "pin": "GND"
      },
      "to": {
        "part": "ESP32-S3 board with 2.8 inch touch screen",
        "pin": "GND"
      },
      "color": "black",
      "note": ""
    },
    {
      "from": {
        "part": "6-axis motion sensor",
        "pin": "SDA"
      },
      "to": {
        "part": "ESP32-S3 board with 2.8 inch touch screen",
        "pin": "GPIO8 (SDA)"
      },
      "color": "blue",
      "note": ""
    },
    {
      "from": {
        "part": "6-axis motion sensor",
        "pin": "SCL"
      },
      "to": {
        "part": "ESP32-S3 board with 2.8 inch touch screen",
        "pin": "GPIO9 (SCL)"
      },
      "color": "white",
      "note": ""
    }
  ],
  "steps": [
    {
      "text": "Print the front bezel, the back shell, the radar window, the sensor bracket and the battery tray.",
      "parts": []
    },
    {
      "text": "Press the eight heat-set inserts into the bezel with the soldering iron at about 220 °C.",
      "parts": [
        "M2.5 brass heat-set inserts",
        "Soldering iron"
      ]
    },
    {
      "text": "Connect the board to your computer with a USB-C cable and install the tracker program from the project page.",
      "parts": [
        "ESP32-S3 board with 2.8 inch touch screen"
      ]
    },
    {
      "text": "Tap the screen: the empty radar sweep shows up when the program runs.",
      "parts": [
        "ESP32-S3 board with 2.8 inch touch screen"
      ]
    },
    {
      "text": "Connect the radar sensor to the board with four jumper wires: 5V, GND, TX to RX and RX to TX.",
      "parts": [
        "24 GHz radar sensor",
        "ESP32-S3 board with 2.8 inch touch screen",
        "Jumper wires"
      ]
    },
    {
      "text": "Check with the multimeter that 5 V arrives at the radar's 5V pin.",
      "parts": [
        "Multimeter",
        "24 GHz radar sensor"
      ]
    },
    {
      "text": "Walk in front of the sensor: a dot should follow you on the screen.",
      "parts": [
        "24 GHz radar sensor",
        "ESP32-S3 board with 2.8 inch touch screen"
      ]
    },
    {
      "text": "Connect the motion sensor: VCC to 3V3, GND, SDA and SCL.",
      "parts": [
        "6-axis motion sensor",
        "ESP32-S3 board with 2.8 inch touch screen",
        "Jumper wires"
      ]
    },
    {
      "text": "Turn the tracker slowly and check that the picture turns with it.",
      "parts": [
        "6-axis motion sensor"
      ]
    },
    {
      "text": "When everything works, replace the jumper wires with soldered silicone wires.",
      "parts": [
        "Silicone wire, 26 AWG",
        "Soldering iron",
        "Solder",
        "Wire stripper"
      ]
    },
    {
      "text": "Cover every joint with heat-shrink tubing and shrink it.",
      "parts": [
        "Heat-shrink tubing",
        "Heat gun"
      ]
    },
    {
      "text": "Screw the radar sensor onto the sensor bracket, gold patches outwards.",
      "parts": [
        "24 GHz radar sensor",
        "Sensor bracket",
        "M2 screws, 5 mm",
        "Screwdriver"
      ]
    },
    {
      "text": "Glue the radar window into the opening of the back shell.",
      "parts": [
        "Radar window",
        "Back shell",
        "Hot glue gun"
      ]
    },
    {
      "text": "Put the sensor bracket behind the radar window. Nothing metal may sit between them.",
      "parts": [
        "Sensor bracket",
        "24 GHz radar sensor"
      ]
    },
    {
      "text": "Stick the motion sensor to the side wall with foam tape.",
      "parts": [
        "6-axis motion sensor",
        "Double-sided foam tape"
      ]
    },
    {
      "text": "Slide the power bank into the battery tray and plug in the short USB-C cable.",
      "parts": [
        "Power bank",
        "Short USB-C cable",
        "Battery tray"
      ]
    },
    {
      "text": "Lay the board into the bezel, screen first, and fix the cables with a drop of hot glue.",
      "parts": [
        "ESP32-S3 board with 2.8 inch touch screen",
        "Front bezel",
        "Hot glue gun"
      ]
    },
    {
      "text": "Close the back shell onto the bezel with the eight M2.5 screws.",
      "parts": [
        "M2.5 screws, 6 mm",
        "Screwdriver"
      ]
    },
    {
      "text": "Switch on the power bank and walk around the room: the tracker shows where people move.",
      "parts": [
        "Power bank"
      ]
    }
  ],
  "facts": [
    {
      "title": "It sees people, not things",
      "body": "The radar reports moving and breathing bodies. Furniture, walls and pets that sit still do not show up.",
      "url": "https://radar-notes.example.org/facts/1"
    },
    {
      "title": "6 meters is the best case",
      "body": "In an open room it finds a person up to about 6 meters away. Behind a wall the range drops to about 3 meters.",
      "url": "https://radar-notes.example.org/facts/2"
    },
    {
      "title": "Thin walls only",
      "body": "Drywall, wooden doors and glass let the radar through. Brick, concrete and anything with metal in it block it.",
      "url": "https://radar-notes.example.org/facts/3"
    },
    {
      "title": "Three people at most",
      "body": "The sensor follows up to three people at once. A fourth person is not shown.",
      "url": "https://radar-notes.example.org/facts/4"
    },
    {
      "title": "It cannot tell who it is",
      "body": "The screen shows dots, not faces or names.",
      "url": "https://radar-notes.example.org/facts/5"
    },
    {
      "title": "No picture of the other side",
      "body": "You see where someone is and how they move, not what they look like or what they do.",
      "url": "https://radar-notes.example.org/facts/6"
    },
    {
      "title": "Direction is rough",
      "body": "The angle is good to about 10 degrees; two people standing close together can merge into one dot.",
      "url": "https://radar-notes.example.org/facts/7"
    },
    {
      "title": "Rain and water block it",
      "body": "Radio waves at 24 GHz are stopped by water, so wet walls and rain reduce the range a lot.",
      "url": "https://radar-notes.example.org/facts/8"
    },
    {
      "title": "Battery time",
      "body": "With the screen at half brightness the 5000 mAh power bank lasts about 9 hours; at full brightness about 6.",
      "url": "https://radar-notes.example.org/facts/9"
    },
    {
      "title": "It is not a toy for spying",
      "body": "Watching people behind walls without their consent can be against the law where you live.",
      "url": "https://radar-notes.example.org/facts/10"
    },
    {
      "title": "The sensor must face the right way",
      "body": "The radar only looks forward in a cone of about 120 degrees; behind the tracker it sees nothing.",
      "url": "https://radar-notes.example.org/facts/11"
    },
    {
      "title": "Metal cases block it",
      "body": "A metal or carbon fiber case without a plastic window makes the radar blind.",
      "url": "https://radar-notes.example.org/facts/12"
    },
    {
      "title": "Other radars can disturb it",
      "body": "Some automatic doors and alarm sensors use the same band and can add false dots.",
      "url": "https://radar-notes.example.org/facts/13"
    },
    {
      "title": "Soldering is needed",
      "body": "The first test works with jumper wires, but a build that survives a pocket needs about 20 solder joints.",
      "url": "https://radar-notes.example.org/facts/14"
    },
    {
      "title": "The program is open source",
      "body": "The tracker program is free; installing it takes a USB-C cable and a browser.",
      "url": "https://radar-notes.example.org/facts/15"
    },
    {
      "title": "Hard part: the case fit",
      "body": "Most builders reprint the bezel once because the screen sits a little different on each board batch.",
      "url": "https://radar-notes.example.org/facts/16"
    }
  ],
  "worth": {
    "prices": [
      {
        "for": "print",
        "low": 79,
        "high": 119
      },
      {
        "for": "carbon",
        "low": 189,
        "high": 259
      },
      {
        "for": "aluminum",
        "low": 169,
        "high": 239
      }
    ],
    "why": "Handheld presence radars sold to security staff and hunters cost between 150 and 400 dollars and show less than a sweeping touch-screen picture. A polished printed version is a fair gift-shop price; a metal or carbon one sits next to the cheaper professional devices.",
    "like": [
      {
        "name": "Handheld presence radar for security teams",
        "what": "Shows whether someone is behind a door, up to 5 meters, with lights instead of a screen.",
        "price": 349,
        "url": "https://securitygear.example.com/presence-radar",
        "seen": "2026-11-14"
      },
      {
        "name": "Through-wall motion detector for hunters",
        "what": "Detects movement behind cover with a small display; no map of where people are.",
        "price": 189.99,
        "url": "https://outdoorgear.example.com/motion-detector",
        "seen": "2026-11-14"
      },
      {
        "name": "Desk presence sensor with app",
        "what": "Shows people in a room on a phone app; it does not work on the move.",
        "price": 69,
        "url": "https://smarthome.example.com/presence",
        "seen": "2026-11-14"
      }
    ],
    "before": [
      {
        "title": "Radio rules",
        "body": "A device with a radio transmitter must meet the radio rules before it is sold; a sensor module with its own approval makes this easier, but the finished product still needs testing.",
        "url": "https://radio-rules.example.gov/unintentional-radiators"
      },
      {
        "title": "Battery shipping",
        "body": "A product sold with a power bank counts as shipping lithium batteries, with its own labels and carrier rules.",
        "url": "https://shipping-rules.example.gov/lithium"
      },
      {
        "title": "Privacy",
        "body": "Selling a device that sees people behind walls can fall under privacy and surveillance laws in some states; say clearly what it can and cannot do.",
        "url": "https://privacy-rules.example.gov/devices"
      },
      {
        "title": "Product safety",
        "body": "Electronics sold to the public need a safety assessment and the maker's name and address on the product or its box.",
        "url": "https://product-safety.example.gov/electronics"
      }
    ]
  }
})build";

constexpr ReadyMadeBuild k_builds[] = {
    {"motion-tracker", k_motion_tracker},
};

}  // namespace

std::span<const ReadyMadeBuild> ready_made_builds() { return k_builds; }

}  // namespace gadgets
