// Family icons of the picker, rows and cards.
import { BookOpen, File, FileArchive, FileText, Film, Image, Music, Presentation, Sheet, Spool, type LucideIcon } from 'lucide-react';
import { familyOf } from './families';

const ICONS: Record<string, LucideIcon> = {
  Archive: FileArchive,
  Audio: Music,
  Document: FileText,
  Ebook: BookOpen,
  Embroidery: Spool,
  Image,
  Presentation,
  Spreadsheet: Sheet,
  Video: Film,
};

export function familyIcon(format: string): LucideIcon {
  return ICONS[familyOf(format)] ?? File;
}

export function FamilyIcon({ format, size = 18 }: { format: string; size?: number }) {
  const Icon = familyIcon(format);
  return <Icon size={size} aria-hidden />;
}
